/*
 * Reads and writes the component and controller states a host keeps, either in the plug-in's own
 * blocks or wrapped in a "VstW" bank. readComponentState pulls the stream into memory, picks a
 * layout by the leading tag and the featureProgramChunks flag, walks it with Cursor, and touches
 * owner only once the walk has succeeded. An instance header is tried on DryRunStateOwner first,
 * then read again into the plug-in. readControllerState keeps the same order of check, then apply.
 * The wrapper bank is walked as big-endian and the other forms as little-endian, so the two sets
 * of Cursor readers must not be mixed up.
 */
#include "formats/vst/vst3_state.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "core/io/binary_data.h"
#include "formats/vst/vst3_support.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/state/plugin_state.h"

namespace vst3 {

namespace {

constexpr std::int32_t setFromHostFlags = 1;

// A bounds-checked cursor over bytes already in memory.
class Cursor
{
public:
    // Keeps a reference, so the string must outlive the cursor. A start beyond the end is accepted
    // and counts as no bytes left.
    Cursor(const std::string& bytes, std::size_t at = 0) : bytes(bytes), at(at) {}

    std::size_t left() const { return at <= bytes.size() ? bytes.size() - at : 0; }
    std::size_t position() const { return at; }
    // Comparing n with left() instead of adding it to the position keeps a huge n from wrapping
    // round. On refusal the position stays put, as it does in the readers below.
    bool skip(std::size_t n)
    {
        if (n > left())
            return false;
        at += n;
        return true;
    }
    bool tag(const char* expected)
    {
        if (left() < 4 || std::memcmp(bytes.data() + at, expected, 4) != 0)
            return false;
        at += 4;
        return true;
    }
    bool peekTag(const char* expected) const { return left() >= 4 && std::memcmp(bytes.data() + at, expected, 4) == 0; }
    // Builds the value from the highest byte down, whatever the machine's own byte order: bytes 01
    // 02 00 00 give 0x0201, or 513.
    bool int32le(std::int32_t& v)
    {
        if (left() < 4)
            return false;
        std::uint32_t u = 0;
        // The cast to an unsigned byte stops a char of 0x80 or above from being sign-extended over
        // the bytes already gathered.
        for (int i = 3; i >= 0; --i)
            u = (u << 8) | std::uint8_t(bytes[at + std::size_t(i)]);
        v = std::int32_t(u);
        at += 4;
        return true;
    }
    bool float32le(float& v)
    {
        std::int32_t bits = 0;
        if (!int32le(bits))
            return false;
        // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0f. NaN
        // and infinity pass through, so the code that applies the values tests them with isfinite.
        std::memcpy(&v, &bits, 4);
        return true;
    }
    bool int32be(std::int32_t& v)
    {
        if (left() < 4)
            return false;
        std::uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u = (u << 8) | std::uint8_t(bytes[at + std::size_t(i)]);
        v = std::int32_t(u);
        at += 4;
        return true;
    }
    bool float32be(float& v)
    {
        std::int32_t bits = 0;
        if (!int32be(bits))
            return false;
        std::memcpy(&v, &bits, 4);
        return true;
    }
    bool text(std::size_t n, std::string& out)
    {
        if (n > left())
            return false;
        out.assign(bytes.data() + at, n);
        at += n;
        return true;
    }

private:
    const std::string& bytes;
    std::size_t at;
};

// A "KLBS" parameter block at the cursor, whole: signature, version, count
// and that many values.
bool checkParameterBlock(Cursor& c)
{
    std::int32_t version = 0, count = 0;
    if (!c.tag("KLBS") || !c.int32le(version) || !c.int32le(count) || count < 0)
        return false;
    // Dividing the bytes left, rather than multiplying an unchecked count, avoids overflow. With
    // 10 bytes left, 10 / 4 is 2, so a count of 3 is refused.
    return std::size_t(count) <= c.left() / 4 && c.skip(std::size_t(count) * 4);
}

// The instance header of a state read against scratch storage, so that a
// state can be checked before the plug-in object takes it.
class DryRunStateOwner final : public PluginStateOwner
{
public:
    explicit DryRunStateOwner(std::string code) : code(std::move(code)) {}
    std::string stateCode() const override { return code; }
    bool writeCurrentParameterBlock(BinaryDataWriter&) override { return false; }
    std::string statePresetName() const override { return {}; }
    void setStatePresetName(const std::string&) override {}
    bool statePresetModified() const override { return false; }
    void setStatePresetModified(bool) override {}
    std::int32_t stateInstanceNumber() const override { return -1; }
    void setStateInstanceNumber(std::int32_t) override {}
    bool reserveStateInstanceNumber(std::int32_t) override { return false; }
    bool stateUseTrackName() const override { return false; }
    void setStateUseTrackName(bool) override {}
    std::string stateInstanceName() const override { return {}; }
    void setStateInstanceName(const std::string&) override {}
    bool followsTrackContext() const override { return false; }
    void refreshInstanceNameFromTrack() override {}
    // Custom values parsed during a dry run land in this map and vanish with the object.
    CustomValueMap& stateCustomValues() override { return values; }
    std::int32_t statePerTrackIndex() const override { return 0; }
    void setStatePerTrackIndex(std::int32_t) override {}
    void notifyStateEditor(std::int32_t, std::int32_t) override {}

private:
    std::string code;
    CustomValueMap values;
};

// offset must not exceed the size, since substr throws beyond it. readComponentState ignores the
// result because the same bytes have already passed checkParameterBlock.
bool applyParameterBlock(GenericPluginBase& owner, const std::string& bytes, std::size_t offset)
{
    std::istringstream in(bytes.substr(offset));
    BinaryDataReader reader(&in);
    return owner.readParameterBlock(reader);
}

bool applyInstanceState(GenericPlugin& plugin, const std::string& bytes, std::size_t offset)
{
    std::istringstream in(bytes.substr(offset));
    BinaryDataReader reader(&in);
    return plugin.readState(reader);
}

// What a wrapper state holds, checked whole.
struct WrapperState
{
    float bypass = 0.0f;
    bool chunk = false;
    std::string chunkBytes;
    std::vector<float> programValues;
    std::string programName;
};

// "VstW", size, version, bypass, then an fxb bank: "CcnK" with "FBCh" (a
// chunk) or "FxBk" (programs). All numbers big-endian.
bool parseWrapperState(const std::string& bytes, WrapperState& out)
{
    Cursor c(bytes);
    std::int32_t headerSize = 0, version = 0, bypass = 0;
    // headerSize counts the version and bypass words, 8 bytes, plus whatever follows them. A size
    // of 16 skips 8 more bytes to reach the bank; below 8 the subtraction would wrap, so that is
    // refused first.
    if (!c.tag("VstW") || !c.int32be(headerSize) || headerSize < 8 || !c.int32be(version) || !c.int32be(bypass)
        || !c.skip(std::size_t(headerSize) - 8))
        return false;
    out.bypass = bypass != 0 ? 1.0f : 0.0f;
    std::int32_t byteSize = 0, bankVersion = 0, fxId = 0, fxVersion = 0, programs = 0;
    if (!c.tag("CcnK") || !c.int32be(byteSize))
        return false;
    const bool chunk = c.peekTag("FBCh");
    if (!chunk && !c.peekTag("FxBk"))
        return false;
    // Cannot fail, as peekTag has just seen these four bytes.
    c.skip(4);
    // These fields and the 128 bytes after them are stepped over without being compared; only
    // programs is looked at later, and only for "FxBk".
    if (!c.int32be(bankVersion) || !c.int32be(fxId) || !c.int32be(fxVersion) || !c.int32be(programs) || !c.skip(128))
        return false;
    out.chunk = chunk;
    if (chunk) {
        std::int32_t size = 0;
        return c.int32be(size) && size >= 0 && c.text(std::size_t(size), out.chunkBytes);
    }
    if (programs <= 0)
        return false;
    // The first program: "CcnK", size, "FxCk", version, id, fx version, count, name[28], values.
    std::int32_t programSize = 0, programVersion = 0, id = 0, idVersion = 0, count = 0;
    if (!c.tag("CcnK") || !c.int32be(programSize) || !c.tag("FxCk") || !c.int32be(programVersion) || !c.int32be(id)
        || !c.int32be(idVersion) || !c.int32be(count) || count < 0)
        return false;
    std::string name;
    // Holding count against the bytes left comes before the resize below, so an absurd count
    // cannot ask for a huge allocation.
    if (!c.text(28, name) || std::size_t(count) > c.left() / 4)
        return false;
    // Cuts at the first zero byte. If the 28 bytes hold none, find returns npos and substr keeps
    // them whole.
    out.programName = name.substr(0, name.find('\0'));
    out.programValues.resize(std::size_t(count));
    for (float& v : out.programValues)
        if (!c.float32be(v))
            return false;
    return true;
}

} // namespace

bool checkParameterBlock(const std::string& bytes, std::size_t offset, std::size_t& end)
{
    Cursor c(bytes, offset);
    if (offset > bytes.size() || !checkParameterBlock(c))
        return false;
    end = c.position();
    return true;
}

bool checkInstanceState(GenericPlugin& plugin, const std::string& bytes, std::size_t offset, std::size_t& end)
{
    if (offset > bytes.size())
        return false;
    std::istringstream in(bytes.substr(offset));
    BinaryDataReader reader(&in);
    DryRunStateOwner scratch(plugin.info().code);
    if (!::readState(reader, scratch))
        return false;
    const std::streamoff used = in.tellg();
    // tellg counts from the start of the substring, so offset is added back: 40 bytes used from
    // offset 12 end at 52. It gives -1 once the stream has failed, which running into its end can
    // cause; the state then counts as reaching the end of bytes.
    end = used < 0 ? bytes.size() : offset + std::size_t(used);
    return true;
}

Steinberg::tresult readComponentState(Steinberg::IBStream* stream, GenericPluginBase& owner, GenericPlugin* plugin,
    ComponentStateResult& result)
{
    using Steinberg::kResultFalse;
    using Steinberg::kResultOk;
    std::string bytes;
    if (!readStreamToEnd(bytes, stream))
        return kResultFalse;
    const bool chunkForm = owner.info().has(featureProgramChunks);
    // Set before the layout checks, so it tells the expected form even when the state is then
    // refused.
    result.listForm = !chunkForm;

    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "VstW", 4) == 0) {
        WrapperState wrapper;
        if (!parseWrapperState(bytes, wrapper) || wrapper.chunk != chunkForm)
            return kResultFalse;
        if (chunkForm) {
            Cursor c(wrapper.chunkBytes);
            if (!checkParameterBlock(c))
                return kResultFalse;
            std::size_t end = 0;
            // Without a plugin, bytes after the parameter block are neither checked nor applied.
            // With one, this must precede applyParameterBlock, or a bad header would be found
            // after the parameters had changed.
            if (plugin != nullptr && !checkInstanceState(*plugin, wrapper.chunkBytes, c.position(), end))
                return kResultFalse;
            applyParameterBlock(owner, wrapper.chunkBytes, 0);
            if (plugin != nullptr)
                applyInstanceState(*plugin, wrapper.chunkBytes, c.position());
        } else {
            owner.beginEdit();
            for (int i = 0; i < owner.parameterCount(); ++i)
                if (AbstractPluginParameter* p = owner.parameter(i)) {
                    // Bank values are normalised, unlike the plain values of "Kelv" below. With 3
                    // values and 5 parameters, indexes 3 and 4 take their defaults, normalised
                    // here because the result goes through denormalise.
                    const float normalised = std::size_t(i) < wrapper.programValues.size()
                        ? wrapper.programValues[std::size_t(i)]
                        : p->normalise(p->defaultValue());
                    // isfinite has to come first because clamp lets NaN through; a finite 1.2 is
                    // clamped to 1.0.
                    p->setValue(std::isfinite(normalised) ? p->denormalise(std::clamp(normalised, 0.0f, 1.0f))
                                                          : p->defaultValue(),
                        setFromHostFlags);
                }
            owner.endEdit();
            result.presetName = wrapper.programName;
        }
        result.bypass = wrapper.bypass;
        return kResultOk;
    }

    Cursor c(bytes);
    if (chunkForm) {
        std::int32_t version = 0;
        float bypass = 0.0f;
        if (!checkParameterBlock(c) || !c.tag("KLpr") || !c.int32le(version) || !c.float32le(bypass))
            return kResultFalse;
        applyParameterBlock(owner, bytes, 0);
        result.bypass = std::isfinite(bypass) ? bypass : 0.0f;
        return kResultOk;
    }

    std::int32_t version = 0, nameLength = 0, count = 0;
    float bypass = 0.0f;
    std::string name;
    if (!c.tag("Kelv") || !c.int32le(version) || (version != 1 && version != 2) || !c.int32le(nameLength)
        || nameLength < 0 || !c.text(std::size_t(nameLength), name))
        return kResultFalse;
    // Version 1 stores no bypass, so it stays 0.
    if (version == 2 && !c.float32le(bypass))
        return kResultFalse;
    if (!c.int32le(count) || count < 0 || std::size_t(count) > c.left() / 4)
        return kResultFalse;
    std::vector<float> values(static_cast<std::size_t>(count));
    // These reads cannot run short, because count was held against the bytes left.
    for (float& v : values)
        c.float32le(v);
    // The words after the values are optional: a state that ends here gives flag 0. When there are
    // several, only the first is used.
    std::int32_t words = 0, flag = 0;
    if (c.int32le(words) && words >= 1 && !c.int32le(flag))
        flag = 0;

    owner.beginEdit();
    for (int i = 0; i < owner.parameterCount(); ++i)
        if (AbstractPluginParameter* p = owner.parameter(i)) {
            const float v = std::size_t(i) < values.size() ? values[std::size_t(i)] : p->defaultValue();
            p->setValue(std::isfinite(v) ? v : p->defaultValue(), setFromHostFlags);
        }
    owner.endEdit();
    result.presetName = name;
    result.bypass = std::isfinite(bypass) ? bypass : 0.0f;
    result.flag = flag;
    return kResultOk;
}

// An empty string means that writing failed. The order of the fields must match the walk in
// readComponentState.
std::string writeComponentState(GenericPluginBase& owner, const std::string& presetName, float bypass,
    std::int32_t flag)
{
    std::ostringstream out;
    BinaryDataWriter writer(&out);
    if (owner.info().has(featureProgramChunks)) {
        if (!owner.writeParameterBlock(writer))
            return std::string();
        writer.writeSignature("KLpr", 1);
        writer.writeFloat(bypass);
    } else {
        writer.writeSignature("Kelv", 2);
        writer.writeString(presetName);
        writer.writeFloat(bypass);
        writer.writeInt32(owner.parameterCount());
        for (int i = 0; i < owner.parameterCount(); ++i) {
            const AbstractPluginParameter* p = owner.parameter(i);
            // A null parameter still takes a slot; without it, later values would shift to the
            // wrong index on reading.
            writer.writeFloat(p != nullptr ? p->value() : 0.0f);
        }
        // The number of words that follow; the reader looks for the flag only when this is at
        // least 1.
        writer.writeInt32(1);
        writer.writeInt32(flag);
    }
    return writer.good() ? out.str() : std::string();
}

bool writeControllerState(GenericPlugin& plugin, float scale, std::string& bytes)
{
    std::ostringstream out;
    BinaryDataWriter writer(&out);
    if (plugin.info().has(featureProgramChunks) && !plugin.writeState(writer))
        return false;
    writer.writeSignature("KLed", 0);
    writer.writeFloat(scale);
    if (!writer.good())
        return false;
    bytes = out.str();
    return true;
}

bool readControllerState(GenericPlugin& plugin, const std::string& bytes, float& scale, bool& hasScale)
{
    std::size_t end = 0;
    const bool chunkForm = plugin.info().has(featureProgramChunks);
    if (chunkForm && !checkInstanceState(plugin, bytes, 0, end))
        return false;
    // In list form end is still 0, so "KLed" must open the bytes; in chunk form it must follow the
    // instance state directly.
    Cursor c(bytes, end);
    std::int32_t version = 0;
    if (!c.tag("KLed") || !c.int32le(version))
        return false;
    hasScale = false;
    // A negative version means no scale is stored, and scale keeps the caller's value.
    if (version >= 0) {
        if (!c.float32le(scale))
            return false;
        hasScale = std::isfinite(scale);
    }
    // Applied last, so a bad "KLed" tail is found while the plug-in is still unchanged.
    if (chunkForm)
        applyInstanceState(plugin, bytes, 0);
    return true;
}

} // namespace vst3
