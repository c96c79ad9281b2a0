#pragma once
// Window functions shared by the spectrum analyser and the spectrum displays.

// Kinds of makeWindowFunction; any other value gives a rectangular window.
enum WindowType : int
{
    windowRectangular = 0,
    windowHann = 1,
    windowHamming = 2,
    windowKaiser = 3,
};

// Writes count values of a window of `size` points, starting at window index
// `first`, into values[0 .. count). For Kaiser, `parameter` is the side-lobe
// attenuation in dB; the others ignore it. When sum is not null it receives:
// Hann and Hamming the closed-form sum of the whole window; Kaiser the sum of
// the values written (added to *sum when first is not 0, so a window can be
// built in pieces); rectangular count.
void makeWindowFunction(int type, float* values, int first, int count, int size, float parameter, float* sum);

// Kaiser beta for a side-lobe attenuation in dB (Kaiser and Schafer).
double kaiserBeta(double attenuationDb);
// Zeroth-order modified Bessel function of the first kind.
double besselI0(double x);
