/*
 * Converts text and class ids between host and plug-in forms, holds the host context and peer of a
 * component, and moves whole byte strings through host streams. A message needs both links:
 * allocateMessage asks the context for the object, then send fills it, hands it to the peer and
 * releases it. setContext and connectPeer therefore have to come first, or sending quietly does
 * nothing. Each stored pointer carries one reference, given back on disconnect, dropContext or
 * destruction.
 */
#include "formats/vst/vst3_support.h"

#include <cstring>
#include <functional>
#include <vector>

#include "platform/text_conversion.h"

namespace vst3 {

void toHostText(const std::string& text, TChar* out, int units)
{
    if (out == nullptr || units <= 0)
        return;
    const std::u16string wide = utf8ToWide(text);
    std::size_t n = std::min<std::size_t>(wide.size(), std::size_t(units - 1));
    // Only a shortened text can end in half a pair. With units 4 and "ab" plus one surrogate pair,
    // n is 3 and the last unit kept is a high surrogate, so n drops to 2.
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF)
        --n; // keep the pair whole
    for (std::size_t i = 0; i < n; ++i)
        out[i] = wide[i];
    out[n] = 0;
}

std::string fromHostText(const TChar* text, int units)
{
    if (text == nullptr)
        return std::string();
    std::size_t n = 0;
    // The limit is tested before the character is read, so an array filled without a terminator is
    // not overrun.
    while (n < std::size_t(units) && text[n] != 0)
        ++n;
    return wideToUtf8(std::u16string_view(text, n));
}

bool parseClassId(const char* text, TUID out)
{
    // Cleared up front, while the digits gather in a local array, so an early return leaves zeros
    // and not half an id.
    std::memset(out, 0, 16);
    if (text == nullptr || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}')
        return false;
    unsigned char bytes[16] = {};
    int nibble = 0;
    for (int i = 1; i < 37; ++i) {
        const char c = text[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != '-')
                return false;
            continue;
        }
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        if (v < 0)
            return false;
        // The even digit fills the high half and the odd one the low half: "A5" gives 0xA0, then
        // 0xA5. The 36 places less 4 hyphens make 32 digits, exactly 16 bytes.
        bytes[nibble / 2] = static_cast<unsigned char>(bytes[nibble / 2] | (v << ((nibble % 2) == 0 ? 4 : 0)));
        ++nibble;
    }
    std::memcpy(out, bytes, 16);
    return true;
}

// --- ComponentBase --------------------------------------------------------------------------

ComponentBase::~ComponentBase()
{
    dropContext();
    if (peerConnection != nullptr)
        peerConnection->release();
}

// A null context is accepted and leaves the slot free for a later call.
bool ComponentBase::setContext(FUnknown* context)
{
    if (hostContext != nullptr)
        return false;
    hostContext = context;
    if (hostContext != nullptr)
        hostContext->addRef();
    return true;
}

void ComponentBase::dropContext()
{
    if (hostContext != nullptr)
        hostContext->release();
    hostContext = nullptr;
}

tresult ComponentBase::connectPeer(IConnectionPoint* other)
{
    if (other == nullptr)
        return kInvalidArgument;
    if (peerConnection != nullptr)
        return kResultFalse;
    peerConnection = other;
    peerConnection->addRef();
    return kResultOk;
}

tresult ComponentBase::disconnectPeer(IConnectionPoint* other)
{
    // Only the connected peer can be disconnected, so the release matches the reference taken in
    // connectPeer.
    if (other == nullptr || other != peerConnection)
        return kResultFalse;
    peerConnection->release();
    peerConnection = nullptr;
    return kResultOk;
}

// The caller owns the returned message and must release it.
IMessage* ComponentBase::allocateMessage() const
{
    if (hostContext == nullptr)
        return nullptr;
    IHostApplication* host = nullptr;
    if (hostContext->queryInterface(iidOf(IHostApplication_iid), reinterpret_cast<void**>(&host)) != kResultOk
        || host == nullptr)
        return nullptr;
    TUID cid;
    TUID iid;
    copyId(cid, IMessage_iid);
    copyId(iid, IMessage_iid);
    void* object = nullptr;
    const tresult result = host->createInstance(cid, iid, &object);
    // queryInterface added this reference; it is given back whether or not a message was created.
    host->release();
    return result == kResultOk ? static_cast<IMessage*>(object) : nullptr;
}

void ComponentBase::send(const char* id, const std::function<void(IAttributeList&)>& fill) const
{
    if (peerConnection == nullptr)
        return;
    IMessage* message = allocateMessage();
    if (message == nullptr)
        return;
    message->setMessageID(id);
    // Without an attribute list fill is not called, but the message still goes out with its id.
    if (IAttributeList* attributes = message->getAttributes())
        fill(*attributes);
    peerConnection->notify(message);
    message->release();
}

void ComponentBase::sendIntMessage(const char* id, std::int64_t value) const
{
    send(id, [&](IAttributeList& attributes) { attributes.setInt(dataAttribute, value); });
}

void ComponentBase::sendBinaryMessage(const char* id, const void* data, std::uint32_t size) const
{
    send(id, [&](IAttributeList& attributes) { attributes.setBinary(dataAttribute, data, size); });
}

// --- Streams -------------------------------------------------------------------------------------

bool readStreamToEnd(std::string& bytes, IBStream* stream)
{
    if (stream == nullptr)
        return false;
    int64 position = 0;
    int64 end = 0;
    if (stream->tell(&position) != kResultOk || stream->seek(0, kIBSeekEnd, &end) != kResultOk)
        return false;
    // An empty rest counts as failure. The INT32_MAX limit keeps the length within the int32 count
    // that read takes.
    if (stream->tell(&end) != kResultOk || position < 0 || position >= end || end - position > INT32_MAX)
        return false;
    int64 back = 0;
    if (stream->seek(position, kIBSeekSet, &back) != kResultOk)
        return false;
    std::string data(std::size_t(end - position), '\0');
    // Streams may hand out fewer bytes per call than asked for.
    std::size_t have = 0;
    while (have < data.size()) {
        int32 got = 0;
        // A count of zero or less would loop forever, and one above the request would push have
        // past the buffer.
        if (stream->read(data.data() + have, int32(data.size() - have), &got) != kResultOk || got <= 0
            || std::size_t(got) > data.size() - have)
            return false;
        have += std::size_t(got);
    }
    // Assigned only when complete, so a failed read leaves the caller's string as it was.
    bytes = std::move(data);
    return true;
}

tresult writeStreamTo(const std::string& bytes, IBStream* stream)
{
    if (stream == nullptr || bytes.size() > std::size_t(INT32_MAX))
        return kResultFalse;
    // write takes a non-const buffer, hence the copy. After a failure, bytes already accepted stay
    // in the stream; an empty string succeeds without a call.
    std::string copy = bytes;
    std::size_t done = 0;
    while (done < copy.size()) {
        int32 written = 0;
        if (stream->write(copy.data() + done, int32(copy.size() - done), &written) != kResultOk || written <= 0
            || std::size_t(written) > copy.size() - done)
            return kResultFalse;
        done += std::size_t(written);
    }
    return kResultOk;
}

} // namespace vst3
