#pragma once
// The 29 channel layouts, the speaker descriptor of every channel and the
// speaker groups that an equaliser band can be restricted to.
#include <cstdint>

namespace chl {

// Index into the layout table; layoutNone (-1) means no layout.
enum Layout : std::int32_t
{
    layoutNone = -1,
    layoutMono = 0,
    layoutStereo,
    layoutLcr,
    layoutQuad,
    layoutLcrs,
    layout50,
    layout51,
    layout60,
    layout61,
    layout70FrontCentres,
    layout70,
    layout71FrontCentres,
    layout71,
    layout904FrontCentres,
    layout914FrontCentres,
    layout906FrontCentres,
    layout916FrontCentres,
    layout512,
    layout514,
    layout702,
    layout712,
    layout704,
    layout714,
    layout706,
    layout716,
    layout904Wide,
    layout914Wide,
    layout906Wide,
    layout916Wide,
};

inline constexpr int layoutCount = 29;
inline constexpr int maxLayoutChannels = 16;

// Speaker descriptor bits: azimuth in degrees in the low byte (the same for
// both speakers of a pair), then position flags.
inline constexpr std::int32_t speakerAzimuthMask = 0xFF;
inline constexpr std::int32_t speakerSingle = 0x100;
inline constexpr std::int32_t speakerLeft = 0x200;
inline constexpr std::int32_t speakerRight = 0x400;
inline constexpr std::int32_t speakerCentreLine = 0x800;
inline constexpr std::int32_t speakerLfe = 0x1000;
inline constexpr std::int32_t speakerTop = 0x2000;

// Channel count per layout.
extern const std::int32_t layoutChannelCounts[layoutCount];
// Descriptor of every channel in buffer order; 0 past a layout's channel count.
extern const std::int32_t speakerDescriptors[layoutCount][maxLayoutChannels];

// Channel count of a layout and its numbers of centre-line, LFE and top channels.
// layoutNone gives 0 with all counts 0. Valid layouts are -1 and 0 to 28.
int getLayoutChannels(int layout, int& centres, int& lfe, int& tops);
int getLayoutChannels(int layout);

// Descriptor of one channel of a layout; 0 outside the layout.
std::int32_t speakerDescriptor(int layout, int channel);

// Speaker groups of an equaliser band.
enum SpeakerSet : std::int32_t
{
    speakersAll = 0,
    speakersAllExceptLfe,
    speakersAllTops,
    speakersFront,            // L/C/R
    speakersLfe,
    speakersCentre,
    speakersLeftRight,
    speakersFrontCentrePair,  // Lc/Rc
    speakersWide,             // Lw/Rw
    speakersSurroundSide,     // Lss/Rss
    speakersSurround,         // Ls/Rs
    speakersSurroundRear,     // Lsr/Rsr
    speakersCentreSurround,   // Cs
    speakersTopFront,         // Ltf/Rtf
    speakersTopSide,          // Lts/Rts
    speakersTopRear,          // Ltr/Rtr
};

inline constexpr int speakerSetCount = 16;

// Short names (equaliser display) and long names (parameter value texts) by set index.
extern const char* const speakerSetShortNames[speakerSetCount];
extern const char* const speakerSetLongNames[speakerSetCount];

// Whether a speaker with this descriptor belongs to the set. Unknown sets contain no speaker.
bool speakerMatchesAngle(std::int32_t speaker, std::int32_t speakerSet);

} // namespace chl
