/*
 * Tests the binary form of a plug-in's state: the parameter block, the instance header, the custom
 * values behind it, and the comparison of saved bytes with a live object. Expected bytes are put
 * together by hand, while StateOwner plays the plug-in and records edit groups, number requests
 * and notifications. Small helpers run the functions over string streams. A complete state is the
 * parameter block followed by the header, in that order. Much of the input is damaged on purpose,
 * to pin down what stays applied when reading fails halfway.
 */
#include "plugin/state/plugin_state.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/io/binary_data.h"
#include "core/io/key_value_text.h"
#include "plugin/parameters/float_plugin_parameter.h"
#include "plugin/parameters/generic_parameter_owner.h"

namespace {

// Little-endian bytes, built by hand so the tests do not trust the writer.
struct Bytes
{
    std::string data;

    // Copies exactly four characters with no length in front, so the argument must have at least
    // four.
    Bytes& tag(const char* four)
    {
        data.append(four, 4);
        return *this;
    }
    Bytes& i32(std::int32_t v)
    {
        // Shifting an unsigned copy keeps negative values well defined. The lowest byte goes
        // first: 3 becomes 03 00 00 00 and -1 becomes four FF bytes.
        const auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& f32(float v)
    {
        std::uint32_t u = 0;
        // Copies the bit pattern, so NaN and the infinities reach the reader unaltered.
        std::memcpy(&u, &v, 4);
        return i32(static_cast<std::int32_t>(u));
    }
    // Byte count first, then the bytes without a terminator: \"P\" takes five bytes, 01 00 00 00
    // and the letter.
    Bytes& str(const std::string& s)
    {
        i32(static_cast<std::int32_t>(s.size()));
        data += s;
        return *this;
    }
    // Adds bytes with no length, which is how the tests build fields that are cut short.
    Bytes& raw(const std::string& s)
    {
        data += s;
        return *this;
    }
};

// A plug-in object reduced to what its state touches.
class StateOwner : public GenericParameterOwner, public PluginStateOwner
{
public:
    explicit StateOwner(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<FloatPluginParameter>(this, "P" + std::to_string(i));
            // Each parameter has its own default, half its index, so a value reset to its default
            // is recognisable: parameter 1 returns to 0.5 and parameter 100 to 50.0.
            p->setRange(-100.0f, 100.0f, 0.5f * static_cast<float>(i));
            owned.push_back(std::move(p));
        }
        // Discards changes reported while the parameters were set up, so tests see just those
        // caused by reading.
        changes.clear();
    }

    // GenericParameterOwner
    void beginEdit() override { ++begins; }
    void addResponder(ManagedObject*) override {}
    void endEdit() override { ++ends; }
    int parameterCount() const override { return static_cast<int>(list.size()); }
    AbstractPluginParameter* parameter(int index) const override
    {
        // Any index outside the list gives null instead of an invalid access.
        return index >= 0 && index < parameterCount() ? list[static_cast<std::size_t>(index)] : nullptr;
    }
    std::string name() const override { return "test"; }
    // Records who changed and with which flags. The value is ignored because the parameter object
    // already holds it.
    void setParameter(int index, float, int flags) override { changes.emplace_back(index, flags); }
    int registerParameter(AbstractPluginParameter* p) override
    {
        list.push_back(p);
        // The index handed back is the position in the list, so registration order decides the
        // order of values in the block.
        return parameterCount() - 1;
    }
    void addParameterAlias(AbstractPluginParameter*, const std::string&) override {}
    int internString(const std::string&) override { return 0; }

    // PluginStateOwner
    std::string stateCode() const override { return code; }
    // Uses the same function as parameterBlock(), so both give the same bytes for the same values.
    bool writeCurrentParameterBlock(BinaryDataWriter& writer) override { return writeParameterBlock(writer, *this); }
    std::string statePresetName() const override { return presetName; }
    void setStatePresetName(const std::string& n) override { presetName = n; }
    bool statePresetModified() const override { return modified; }
    void setStatePresetModified(bool m) override { modified = m; }
    std::int32_t stateInstanceNumber() const override { return number; }
    void setStateInstanceNumber(std::int32_t n) override { number = n; }
    bool reserveStateInstanceNumber(std::int32_t n) override
    {
        // Requests are noted even when refused. The number itself does not change here; that takes
        // a separate call to setStateInstanceNumber().
        reserveRequests.push_back(n);
        return grantReserve;
    }
    bool stateUseTrackName() const override { return useTrackName; }
    void setStateUseTrackName(bool on) override { useTrackName = on; }
    std::string stateInstanceName() const override { return instanceName; }
    void setStateInstanceName(const std::string& n) override { instanceName = n; }
    bool followsTrackContext() const override { return hostContext; }
    void refreshInstanceNameFromTrack() override
    {
        if (useTrackName)
            instanceName = trackName;
    }
    // Hands out the map itself, so a reader that clears or fills it changes the owner directly.
    CustomValueMap& stateCustomValues() override { return custom; }
    std::int32_t statePerTrackIndex() const override { return perTrack; }
    void setStatePerTrackIndex(std::int32_t i) override { perTrack = i; }
    void notifyStateEditor(std::int32_t c, std::int32_t v) override { notes.emplace_back(c, v); }

    float value(int i) const { return list[static_cast<std::size_t>(i)]->value(); }
    // Sets with flags 0, whereas changes made by reading a block arrive with flags 1.
    void set(int i, float v) { list[static_cast<std::size_t>(i)]->setValue(v, 0); }
    bool notified(std::int32_t c) const
    {
        for (const auto& n : notes)
            if (n.first == c)
                return true;
        return false;
    }

    // Owns the parameters; the list below holds plain pointers to the same objects in registration
    // order.
    std::vector<std::unique_ptr<FloatPluginParameter>> owned;
    std::vector<AbstractPluginParameter*> list;
    std::vector<std::pair<int, int>> changes;
    // The first two count edit groups. The last is raised by the callback that readBlock() passes
    // in, not by a method of this class.
    int begins = 0, ends = 0, marks = 0;

    std::string code = "QX3p";
    std::string presetName = "Default Setting";
    bool modified = false;
    // -1 means that the instance has no number.
    std::int32_t number = -1;
    bool grantReserve = true;
    std::vector<std::int32_t> reserveRequests;
    bool useTrackName = true;
    std::string instanceName;
    std::string trackName;
    bool hostContext = false;
    CustomValueMap custom;
    std::int32_t perTrack = -1;
    std::vector<std::pair<std::int32_t, std::int32_t>> notes;
};

std::string parameterBlock(StateOwner& owner)
{
    std::ostringstream out;
    BinaryDataWriter writer(&out);
    // A failed write is reported as a test failure, but the bytes written so far are still
    // returned.
    EXPECT_TRUE(writeParameterBlock(writer, owner));
    return out.str();
}

bool readBlock(StateOwner& owner, const std::string& bytes)
{
    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    // The callback stands for marking the plug-in as changed; counting it shows whether and how
    // often the reader calls it.
    return readParameterBlock(reader, owner, [&] { ++owner.marks; });
}

// Covers the instance header and the custom values. The parameter block is not part of it.
std::string hostState(StateOwner& owner)
{
    std::ostringstream out;
    BinaryDataWriter writer(&out);
    EXPECT_TRUE(writeState(writer, owner));
    return out.str();
}

// Returns the reader's verdict; whatever was applied before a failure can still be seen in the
// owner.
bool readHeader(StateOwner& owner, const std::string& bytes)
{
    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    return readState(reader, owner);
}

// The bytes must start with the parameter block and continue with the header, since one reader
// passes through both.
bool equalsState(StateOwner& owner, const std::string& bytes)
{
    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    return stateEquals(reader, owner);
}

} // namespace

// --- Parameter block ------------------------------------------------------------

TEST(ParameterBlock, LayoutAndRoundTrip)
{
    StateOwner source(3);
    source.set(0, 1.25f);
    source.set(1, -7.5f);
    source.set(2, 99.0f);
    const std::string bytes = parameterBlock(source);
    // Tag, version and count take 12 bytes, followed by 4 for each value, which makes 24 for three
    // parameters.
    EXPECT_EQ(Bytes().tag("KLBS").i32(1).i32(3).f32(1.25f).f32(-7.5f).f32(99.0f).data, bytes);

    StateOwner target(3);
    EXPECT_TRUE(readBlock(target, bytes));
    EXPECT_EQ(1.25f, target.value(0));
    EXPECT_EQ(-7.5f, target.value(1));
    EXPECT_EQ(99.0f, target.value(2));
    EXPECT_EQ(bytes, parameterBlock(target)) << "byte for byte";
    // One edit group, every change from the host side, all marked changed.
    EXPECT_EQ(1, target.begins);
    EXPECT_EQ(1, target.ends);
    EXPECT_EQ(1, target.marks);
    // Flags 1 sets changes coming from a saved state apart from those made through set(), which
    // passes 0.
    for (const auto& change : target.changes)
        EXPECT_EQ(1, change.second);
}

TEST(ParameterBlock, OlderAndNewerParameterCounts)
{
    StateOwner hundred(100);
    for (int i = 0; i < 100; ++i)
        hundred.set(i, static_cast<float>(i) - 50.0f);
    const std::string bytes = parameterBlock(hundred);

    StateOwner more(102);
    // Moved away from their defaults, so the test can tell a reset to 50.0 and 50.5 from values
    // left alone.
    more.set(100, 42.0f);
    more.set(101, -42.0f);
    EXPECT_TRUE(readBlock(more, bytes));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(static_cast<float>(i) - 50.0f, more.value(i)) << i;
    EXPECT_EQ(50.0f, more.value(100)) << "default";
    EXPECT_EQ(50.5f, more.value(101)) << "default";

    StateOwner fewer(98);
    EXPECT_TRUE(readBlock(fewer, bytes)) << "extra values are dropped";
    // The block holds i - 50 for parameter i, so the last one that fits here is 97 - 50 = 47.
    EXPECT_EQ(47.0f, fewer.value(97));
}

TEST(ParameterBlock, HostileBlocks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        std::string bytes;
        bool result;
        // Values of parameters 0..3 afterwards; they start at 10, 11, 12, 13.
        float after[4];
        // Says whether reading got as far as opening an edit group. A bad header must be refused
        // before that, with nothing marked as changed.
        bool editGroup;
    };
    // The outcome depends on where reading stops. A bad tag or count changes nothing. Running out
    // of values keeps those already read and leaves the rest as they were. Complete data resets
    // parameters beyond the stored count to their defaults, so two stored values leave parameters
    // 2 and 3 at 1 and 1.5. NaN falls back to the default and infinities are clamped to the range.
    const Case cases[] = {
        {"wrong tag", Bytes().tag("KLBZ").i32(1).i32(4).f32(1).f32(2).f32(3).f32(4).data, false, {10, 11, 12, 13},
            false},
        {"no header", "KLB", false, {10, 11, 12, 13}, false},
        {"count missing", Bytes().tag("KLBS").i32(1).data, false, {10, 11, 12, 13}, false},
        {"count -1", Bytes().tag("KLBS").i32(1).i32(-1).f32(1).data, false, {10, 11, 12, 13}, false},
        {"count INT_MIN", Bytes().tag("KLBS").i32(1).i32(INT_MIN).data, false, {10, 11, 12, 13}, false},
        // Values before the end of the data stay; the rest keep theirs (no defaults).
        {"count INT_MAX", Bytes().tag("KLBS").i32(1).i32(INT_MAX).f32(1).f32(2).data, false, {1, 2, 12, 13}, true},
        {"truncated value", Bytes().tag("KLBS").i32(1).i32(4).f32(1).f32(2).f32(3).raw("\x01\x02").data, false,
            {1, 2, 3, 13}, true},
        {"NaN", Bytes().tag("KLBS").i32(1).i32(4).f32(1).f32(nan).f32(3).f32(4).data, true, {1, 0.5f, 3, 4}, true},
        {"infinite", Bytes().tag("KLBS").i32(1).i32(2).f32(INFINITY).f32(-INFINITY).data, true, {100, -100, 1, 1.5f},
            true},
        {"newer version", Bytes().tag("KLBS").i32(9).i32(1).f32(7).data, true, {7, 0.5f, 1, 1.5f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StateOwner owner(4);
        // The starting values differ from the defaults 0, 0.5, 1 and 1.5, so untouched and reset
        // parameters cannot be confused.
        for (int i = 0; i < 4; ++i)
            owner.set(i, 10.0f + static_cast<float>(i));
        EXPECT_EQ(c.result, readBlock(owner, c.bytes));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.after[i], owner.value(i)) << i;
        EXPECT_EQ(owner.begins, owner.ends) << "edit groups stay balanced";
        EXPECT_EQ(c.editGroup ? 1 : 0, owner.begins);
        EXPECT_EQ(c.editGroup ? 1 : 0, owner.marks);
    }
}

// --- Instance header and custom values -------------------------------------------

TEST(InstanceHeader, LayoutAndRoundTrip)
{
    StateOwner source(0);
    source.presetName = "Vocal Glue";
    source.number = 7;
    source.useTrackName = false;
    source.instanceName = "Lead Vox";
    source.modified = true;
    // The map sorts by character code, so \"Zoom\" is written before \"a\" and \"b\" whatever the
    // order given here. The per-track index follows the map entries as a pair of its own, which
    // raises the count from 3 to 4.
    source.custom = {{"b", "2"}, {"a", "1"}, {"Zoom", "x y"}};
    source.perTrack = 3;
    const std::string bytes = hostState(source);
    EXPECT_EQ(Bytes()
                  .tag("QX3p")
                  .i32(3)
                  .str("Vocal Glue")
                  .i32(7)
                  .i32(0)
                  .str("Lead Vox")
                  .i32(1)
                  .tag("CuSV")
                  .i32(1)
                  .i32(4)
                  .str("Zoom")
                  .str("x y")
                  .str("a")
                  .str("1")
                  .str("b")
                  .str("2")
                  .str("_PerTrackIndex")
                  .str("3")
                  .data,
        bytes);

    StateOwner target(0);
    // Must be gone after reading: the stored values replace the map and are not merged into it.
    target.custom = {{"stale", "value"}};
    ASSERT_TRUE(readHeader(target, bytes));
    EXPECT_EQ("Vocal Glue", target.presetName);
    EXPECT_EQ(7, target.number);
    // The stored 7 differs from the target's own -1, so it is requested once before being taken
    // over.
    EXPECT_EQ(std::vector<std::int32_t>{7}, target.reserveRequests);
    EXPECT_FALSE(target.useTrackName);
    EXPECT_EQ("Lead Vox", target.instanceName);
    EXPECT_TRUE(target.modified);
    // The per-track index travels as a pair in the file but ends up in its own field and not in
    // the map.
    EXPECT_EQ((CustomValueMap{{"a", "1"}, {"b", "2"}, {"Zoom", "x y"}}), target.custom);
    EXPECT_EQ(3, target.perTrack);
    EXPECT_TRUE(target.notified(-1032));
    EXPECT_EQ(bytes, hostState(target)) << "byte for byte";
}

TEST(InstanceHeader, OlderVersionsAndMissingCustomValues)
{
    // Version 1 ends after the instance name and version 2 adds the modified flag. Version 3 may
    // be followed by custom values, and their absence is not an error.
    const Bytes v1 = Bytes().tag("QX3p").i32(1).str("P").i32(-1).i32(1).str("N");
    const Bytes v2 = Bytes().tag("QX3p").i32(2).str("P").i32(-1).i32(1).str("N").i32(1);
    const Bytes v3 = Bytes().tag("QX3p").i32(3).str("P").i32(-1).i32(1).str("N").i32(1);
    struct Case
    {
        const char* what;
        std::string bytes;
        bool modified;
    };
    // The last case rewrites byte 4, the low byte of the version behind the four-byte tag, turning
    // version 3 into 7.
    for (const Case& c : {Case{"version 1", v1.data, false}, Case{"version 2", v2.data, true},
             Case{"version 3 without custom values", v3.data, true},
             Case{"newer version without custom values", Bytes(v3).data.replace(4, 1, "\x07"), true}}) {
        SCOPED_TRACE(c.what);
        StateOwner owner(0);
        owner.custom = {{"old", "1"}};
        EXPECT_TRUE(readHeader(owner, c.bytes));
        EXPECT_EQ("P", owner.presetName);
        EXPECT_EQ("N", owner.instanceName);
        EXPECT_EQ(c.modified, owner.modified);
        // A header without custom values still empties the map, so entries of the previous state
        // do not linger.
        EXPECT_TRUE(owner.custom.empty());
        EXPECT_TRUE(owner.notified(-1032));
        EXPECT_TRUE(owner.reserveRequests.empty()) << "-1 asks for no number";
    }
}

TEST(InstanceHeader, AbsentCustomValuesLeaveTheReaderWhereTheyWouldStart)
{
    StateOwner owner(0);
    const std::string bytes = Bytes().tag("QX3p").i32(3).str("P").i32(-1).i32(1).str("N").i32(0).tag("NEXT").i32(1).data;
    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    ASSERT_TRUE(readState(reader, owner));
    // Looking for custom values must not use up the four bytes of a foreign tag, or whatever is
    // stored next could not be read.
    EXPECT_TRUE(reader.checkSignature("NEXT"));
}

TEST(InstanceHeader, InstanceNumber)
{
    struct Case
    {
        const char* what;
        std::int32_t own;
        std::int32_t stored;
        bool grant;
        std::int32_t after;
        bool asked;
    };
    // A number is requested only when one is stored and it differs from the instance's own. A
    // refusal keeps the old number, so 2 stays 2 although 5 was stored.
    const Case cases[] = {
        {"granted", -1, 5, true, 5, true},
        {"refused", 2, 5, false, 2, true},
        {"none stored", 2, -1, true, 2, false},
        {"same as own", 5, 5, true, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StateOwner owner(0);
        owner.number = c.own;
        owner.grantReserve = c.grant;
        ASSERT_TRUE(readHeader(owner, Bytes().tag("QX3p").i32(2).str("").i32(c.stored).i32(1).str("").i32(0).data));
        EXPECT_EQ(c.after, owner.number);
        EXPECT_EQ(c.asked, !owner.reserveRequests.empty());
    }
}

TEST(InstanceHeader, TrackContextRenamesAndNotifies)
{
    const std::string bytes = Bytes().tag("QX3p").i32(1).str("").i32(-1).i32(1).str("Saved").data;
    StateOwner owner(0);
    owner.hostContext = true;
    owner.instanceName = "Bass";
    // The saved name is \"Saved\", but the track supplies \"Bass\" again. Compared with the name
    // before reading nothing has changed, so no rename is announced.
    owner.trackName = "Bass";
    ASSERT_TRUE(readHeader(owner, bytes));
    EXPECT_EQ("Bass", owner.instanceName) << "the track name wins";
    EXPECT_FALSE(owner.notified(-1031));

    owner.trackName = "Drums";
    // Removes the notes of the first read, so the next check concerns the second alone.
    owner.notes.clear();
    ASSERT_TRUE(readHeader(owner, bytes));
    EXPECT_EQ("Drums", owner.instanceName);
    EXPECT_TRUE(owner.notified(-1031));
}

TEST(InstanceHeader, HostileHeaders)
{
    // Intact up to and including the modified flag; each case then damages what follows it.
    const Bytes head = Bytes().tag("QX3p").i32(3).str("P").i32(-1).i32(0).str("N").i32(1);
    struct Case
    {
        const char* what;
        std::string bytes;
        std::size_t pairsAfter;
    };
    // The pair count is held against the bytes left. Three pairs need at least 24 bytes for their
    // lengths, but 10 follow, so none is kept. In the huge-key case two pairs need 16 and 17
    // follow, so the first pair is stored before the bad length ends the read.
    const Case cases[] = {
        {"custom count -1", Bytes(head).tag("CuSV").i32(1).i32(-1).data, 0},
        {"custom count INT_MAX", Bytes(head).tag("CuSV").i32(1).i32(INT_MAX).str("k").str("v").data, 0},
        {"count beyond the bytes left", Bytes(head).tag("CuSV").i32(1).i32(3).str("k").str("v").data, 0},
        {"version cut", Bytes(head).tag("CuSV").raw("\x01\x00").data, 0},
        {"tag cut", Bytes(head).raw("CuS").data, 0},
        {"custom count missing", Bytes(head).tag("CuSV").i32(1).data, 0},
        {"huge key length", Bytes(head).tag("CuSV").i32(1).i32(2).str("k").str("v").i32(INT_MAX).raw("abc").data, 1},
        {"value missing", Bytes(head).tag("CuSV").i32(1).i32(1).str("k").data, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StateOwner owner(0);
        owner.custom = {{"old", "1"}};
        EXPECT_FALSE(readHeader(owner, c.bytes));
        EXPECT_EQ(c.pairsAfter, owner.custom.size());
        // Old entries disappear even when reading fails, so the map does not mix two states.
        EXPECT_EQ(0u, owner.custom.count("old"));
        EXPECT_EQ("N", owner.instanceName) << "the header before the damage stays applied";
    }
}

// Every cut through a state fails, except the one right after the modified
// flag: that reads as a header without custom values. A cut inside the
// custom-values tag, version or count is damage, not an absent block. What
// came before the cut stays.
TEST(InstanceHeader, EveryTruncation)
{
    StateOwner source(0);
    source.presetName = "Preset";
    source.number = -1;
    source.useTrackName = false;
    source.instanceName = "Name";
    source.modified = true;
    source.custom = {{"k", "v"}};
    const std::string bytes = hostState(source);
    // Adds up tag, version, preset name with its length, number, track-name flag, instance name
    // with its length, and modified flag: 38 bytes.
    const std::size_t headerEnd = 4 + 4 + (4 + 6) + 4 + 4 + (4 + 4) + 4;
    // Stops one short of the full length, so each pass reads a state that lacks at least its last
    // byte.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        StateOwner owner(0);
        owner.presetName = "Before";
        const bool ok = readHeader(owner, bytes.substr(0, length));
        EXPECT_EQ(length == headerEnd, ok);
        // The preset name is complete after 18 bytes and the track-name flag after 26. A field
        // takes effect once its last byte is there, whatever happens later.
        EXPECT_EQ(length >= 4 + 4 + 10 ? "Preset" : "Before", owner.presetName);
        EXPECT_EQ(length >= 4 + 4 + 10 + 4 + 4, !owner.useTrackName);
    }
}

TEST(CustomValues, PerTrackIndexText)
{
    // The whole text has to be a decimal number that fits 32 bits. A leading space or plus sign,
    // trailing letters, empty text and overflow all give -1.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"7", 7}, {"-3", -3}, {"2147483647", INT_MAX}, {"abc", -1}, {"12x", -1}, {"", -1}, {" 4", -1},
        {"99999999999", -1}, {"+5", -1}};
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        StateOwner owner(0);
        // Neither -1 nor any expected value, so the check proves that bad text is stored as -1 and
        // does not leave the old index in place.
        owner.perTrack = 9;
        std::istringstream in(Bytes().tag("CuSV").i32(1).i32(1).str("_PerTrackIndex").str(text).data);
        BinaryDataReader reader(&in);
        EXPECT_TRUE(readCustomValues(reader, owner));
        EXPECT_EQ(expected, owner.perTrack);
        EXPECT_TRUE(owner.custom.empty()) << "not a map entry";
    }
}

TEST(CustomValues, PresetFormOmitsThePerTrackIndexAndRepeatedKeysKeepTheLast)
{
    std::ostringstream out;
    BinaryDataWriter writer(&out);
    // With the last argument true the index 4 is left out of both the pairs and the count, which
    // stays at 1.
    writeCustomValues(writer, CustomValueMap{{"a", "1"}}, 4, true);
    EXPECT_EQ(Bytes().tag("CuSV").i32(1).i32(1).str("a").str("1").data, out.str());

    StateOwner owner(0);
    // The count of 2 is correct for the bytes; the second pair simply overwrites the first under
    // the same key.
    std::istringstream in(Bytes().tag("CuSV").i32(1).i32(2).str("a").str("1").str("a").str("2").data);
    BinaryDataReader reader(&in);
    EXPECT_TRUE(readCustomValues(reader, owner));
    EXPECT_EQ((CustomValueMap{{"a", "2"}}), owner.custom);
}

TEST(CustomValues, SettingsSection)
{
    struct Case
    {
        const char* what;
        CustomValueMap values;
        // Decides whether a section precedes this one, which controls the blank line in front of
        // the heading.
        bool writtenBefore;
        std::string text;
    };
    // Author, tags and description are left out of this section, and with nothing else to write
    // the heading is omitted too. A value containing a space is put in quotes.
    const Case cases[] = {
        {"metadata only", {{"AUTHOR", "me"}, {"TAGS", "x"}}, true, "[Preset]\n"},
        {"empty", {}, false, ""},
        {"first section", {{"mode", "x"}}, false, "[Settings]\nmode=x\n"},
        {"after another section", {{"AUTHOR", "me"}, {"DESCRIPTION", "d"}, {"Zoom", "a b"}, {"mode", "x"}}, true,
            "[Preset]\n\n[Settings]\nZoom=\"a b\"\nmode=x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        KeyValueTextWriter writer(&out);
        if (c.writtenBefore)
            writer.writeSection("Preset");
        writeSettingsSection(writer, c.values);
        EXPECT_EQ(c.text, out.str());
    }
}

// --- State comparison ----------------------------------------------------------------

TEST(StateEquals, IgnoresOnlyInstanceNumberAndCustomValues)
{
    // Gives each case a fresh owner, so one change cannot leak into the next. It lives behind a
    // pointer because its parameters were given its address when constructed.
    auto make = [] {
        auto owner = std::make_unique<StateOwner>(4);
        owner->set(2, 3.0f);
        owner->presetName = "P";
        owner->number = 4;
        owner->useTrackName = false;
        owner->instanceName = "Name";
        owner->modified = true;
        owner->custom = {{"k", "v"}};
        return owner;
    };
    auto saved = make();
    const std::string state = parameterBlock(*saved) + hostState(*saved);

    struct Case
    {
        const char* what;
        // The lambdas below capture nothing, so they convert to a plain function pointer.
        void (*change)(StateOwner&);
        bool equal;
    };
    const Case cases[] = {
        {"unchanged", [](StateOwner&) {}, true},
        {"custom value", [](StateOwner& o) { o.custom["k"] = "w"; }, true},
        {"per-track index", [](StateOwner& o) { o.perTrack = 8; }, true},
        {"instance number", [](StateOwner& o) { o.number = 9; }, true},
        {"parameter", [](StateOwner& o) { o.set(1, 2.0f); }, false},
        {"preset name", [](StateOwner& o) { o.presetName = "Q"; }, false},
        {"modified flag", [](StateOwner& o) { o.modified = false; }, false},
        {"instance name", [](StateOwner& o) { o.instanceName = "Other"; }, false},
        {"use-track-name", [](StateOwner& o) { o.useTrackName = true; }, false},
        {"code", [](StateOwner& o) { o.code = "QX3q"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto current = make();
        c.change(*current);
        EXPECT_EQ(c.equal, equalsState(*current, state));
    }

    // While the track name is used, the stored instance name does not count.
    auto tracked = make();
    tracked->useTrackName = true;
    const std::string trackedState = parameterBlock(*tracked) + hostState(*tracked);
    // Differs from the saved \"Name\", which would count as a change if the track name were not in
    // use.
    tracked->instanceName = "Renamed";
    EXPECT_TRUE(equalsState(*tracked, trackedState));

    // A version 1 header has no modified flag to compare.
    auto old = make();
    // The stored number 0 differs from the owner's 4 as well, and that must not matter here
    // either.
    const std::string v1 = parameterBlock(*old) + Bytes().tag("QX3p").i32(1).str("P").i32(0).i32(0).str("Name").data;
    // Saved while the flag was set; with no flag in the bytes, clearing it must not make the
    // states differ.
    old->modified = false;
    EXPECT_TRUE(equalsState(*old, v1));

    // Cuts of an otherwise matching state must compare as unequal. The block takes 28 bytes, so 10
    // ends inside its count, and the last length, 56, stops one byte before the end of the
    // instance name.
    for (std::size_t length : {std::size_t{0}, std::size_t{10}, state.size() / 2, v1.size() - 1})
        EXPECT_FALSE(equalsState(*saved, state.substr(0, length))) << length;
}
