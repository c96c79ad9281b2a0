/*
 * Defines the nine parameters of one side-chain equaliser band and builds six such bands.
 * Construction only creates and names the parameters; init then gives them their ranges, units,
 * maps and value names. Frequency and Q are stored on logarithmic scales. Shape and stereo
 * placement use value tables to turn list positions into enum values, so their names and tables
 * must keep the same order.
 */
#include "plugin/parameters/eq_parameter_set.h"

#include <cmath>
#include <memory>

#include "plugin/parameters/parameter_units.h"

namespace {

// Stored 0 ... 1 spans Q 0.025 ... 40 logarithmically, 0.5 being Q 1.
float qFromStored(float x) { return std::pow(40.0f, 2.0f * x - 1.0f); }
// The factor is 1 / (2 ln 40), which makes this the inverse of qFromStored; change both together.
// Q 2 gives about 0.594.
float storedFromQ(float q) { return std::log(q) * 0.13554251f + 0.5f; }

const char* const shapeNames =
    "Bell,Low Shelf,Low Cut,High Shelf,High Cut,Notch,Band Pass,Tilt Shelf,Flat Tilt,All Pass";
const char* const slopeNames =
    "6 dB/oct,12 dB/oct,18 dB/oct,24 dB/oct,30 dB/oct,36 dB/oct,48 dB/oct,72 dB/oct,96 dB/oct,Brickwall";

} // namespace

int EQParameterSet::ShapeParameter::controlSurfaceKind() const
{
    // The cases are values from the shape table in init, not list positions: High Cut is fifth in
    // the list but has the value 0 and reports 3.
    switch (static_cast<int>(indexedValue()))
    {
    case 0: return 3;  // high cut
    case 1: return 2;  // low shelf at the corner
    case 3: return 5;  // low cut
    case 4: return 4;  // high shelf at the corner
    case 10: return 6; // notch
    default: return 1; // parametric
    }
}

int EQParameterSet::BandEnabledParameter::controlSurfaceKind() const
{
    return indexedValue() ? 7 : 8;
}

EQParameterSet::EQParameterSet(GenericParameterOwner* owner, int band, const std::string& namePrefix)
    : PluginParameterSet(owner, namePrefix),
      bandNumber(band),
      used(this, namePrefix + " Used"),
      enabled(this, namePrefix + " Enabled"),
      frequency(this, namePrefix + " Frequency"),
      gain(this, namePrefix + " Gain"),
      q(this, namePrefix + " Q"),
      shape(this, namePrefix + " Shape"),
      slope(this, namePrefix + " Slope"),
      stereoPlacement(this, namePrefix + " Stereo Placement"),
      speakers(this, namePrefix + " Speakers")
{
}

EQParameterSet::~EQParameterSet() = default;

void EQParameterSet::init()
{
    // A band starts out unused but enabled.
    used.initBool(0);
    used.setValueNames("Unused,Used");

    enabled.initBool(1);
    enabled.setValueNames("Disabled,Enabled");
    enabled.setHelpText("Switches the band in or out of the side-chain signal without losing its settings.");

    // The stored value is log2 of hertz, so equal steps are equal musical intervals.
    frequency.setRange(3.321928f, 14.872674f, 9.965784f); // 10 Hz ... 30 kHz, 1 kHz
    frequency.setUnit(ParameterUnits::expFreq());
    frequency.setHelpText("The band's centre or corner frequency. Type a value such as 120 or 2k, or a note "
                          "such as C4 or A#5 + 20 (cents).");

    gain.setRange(-30.0f, 30.0f, 0.0f);
    gain.setUnit(ParameterUnits::decibels());
    gain.setHelpText("How much the band boosts or cuts the side-chain signal; used by the bell and shelf "
                     "shapes.");

    q.setRange(0.0f, 1.0f, 0.5f);
    q.setPlainMaps(qFromStored, storedFromQ);
    q.setFormat("*3f");
    q.prefix = std::string("Q:");
    q.setHelpText("The band's width: higher values make the band narrower and the corner sharper.");

    shape.setRange(0, 9, 7); // Bell
    // Pairs with shapeNames by position: position 0 is Bell with value 7, position 4 is High Cut
    // with value 0. A new shape needs an entry in both lists and a wider range.
    shape.setValueTable({7, 2, 3, 5, 0, 10, 8, 6, 12, 11});
    shape.setValueNames(shapeNames);
    shape.setHelpText("The filter type of the band: bell, shelves, cuts, notch, band pass, tilts or all pass.");

    // No value table is needed: the list position is the slope value itself, and 1 is 12 dB/oct.
    slope.setRange(0, 9, 1);
    slope.setValueNames(slopeNames);
    slope.setHelpText("How steeply the cut and shelf shapes fall off beyond their corner frequency.");

    stereoPlacement.setRange(0, 2, stereoPlacementStereo);
    stereoPlacement.setValueTable({stereoPlacementStereo, stereoPlacementMid, stereoPlacementSide});
    stereoPlacement.setValueNames("Stereo,Mid,Side");

    speakers.setRange(0, chl::speakerSetCount - 1, chl::speakersAllExceptLfe);
    std::vector<std::string> speakerNames;
    for (const char* name : chl::speakerSetLongNames)
        speakerNames.emplace_back(name);
    speakers.setValueNames(std::move(speakerNames));
}

EQParameterSetArray::EQParameterSetArray(GenericParameterOwner* owner)
{
    // Band numbers count from 0 but names from 1: band 0 is "Side Chain EQ Band 1".
    for (int i = 0; i < bandCount; ++i)
        addSet(std::make_unique<EQParameterSet>(owner, i, "Side Chain EQ Band " + std::to_string(i + 1)));
}
