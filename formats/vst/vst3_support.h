#pragma once
// Small pieces both VST 3 objects share: reference counting, texts to and
// from the host, class identities, the host context and peer connection with
// the message senders, and memory streams over IBStream.
#include <atomic>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include "sdk/vst3/vst3_vst.h"

namespace vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

// UTF-8 into a host text of at most units - 1 characters plus terminator;
// the cut never splits a surrogate pair.
void toHostText(const std::string& text, TChar* out, int units = 128);
// A host text (terminated, at most units long) as UTF-8.
std::string fromHostText(const TChar* text, int units = 128);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as 16 bytes in plain order; any
// other text (length, braces, hyphens, digits) gives all zero and false.
bool parseClassId(const char* text, TUID out);

// The reference count of an object that hands out interface pointers; the
// object starts with one reference and deletes itself at zero.
class RefCount
{
public:
    std::uint32_t add() { return count.fetch_add(1) + 1; }
    std::uint32_t drop() { return count.fetch_sub(1) - 1; }
    std::uint32_t value() const { return count.load(); }
    // Drops one reference; at zero calls destroy (the owner's `delete this`,
    // written where its destructor is reachable). Returns what is left.
    template <class Destroy>
    std::uint32_t release(Destroy&& destroy)
    {
        const std::uint32_t left = drop();
        if (left == 0)
            destroy();
        return left;
    }

private:
    std::atomic<std::uint32_t> count{1};
};

// Host context and peer of a component or controller, and the messages they
// send each other through the host's message objects.
class ComponentBase
{
public:
    ~ComponentBase();

    // False when a context is already set.
    bool setContext(FUnknown* context);
    void dropContext();
    FUnknown* context() const { return hostContext; }

    tresult connectPeer(IConnectionPoint* other);
    tresult disconnectPeer(IConnectionPoint* other);
    IConnectionPoint* peer() const { return peerConnection; }

    // A new message from the host, or null (no context or no host support).
    IMessage* allocateMessage() const;
    void sendIntMessage(const char* id, std::int64_t value) const;
    void sendBinaryMessage(const char* id, const void* data, std::uint32_t size) const;
    void sendStreamMessage(const char* id, const std::string& bytes) const
    {
        sendBinaryMessage(id, bytes.data(), std::uint32_t(bytes.size()));
    }
    // A message from the host, its attributes filled, to the peer.
    void send(const char* id, const std::function<void(IAttributeList&)>& fill) const;

private:
    FUnknown* hostContext = nullptr;
    IConnectionPoint* peerConnection = nullptr;
};

// Attribute names of the messages.
inline constexpr const char* dataAttribute = "KL_Attr_Data";
inline constexpr const char* dataIdAttribute = "KL_Attr_DataId";

// The whole rest of a host stream into memory: false when tell or seek fails,
// the position is not before the end, or fewer bytes arrive.
bool readStreamToEnd(std::string& bytes, IBStream* stream);
// All bytes to a host stream; kResultFalse when it takes fewer.
tresult writeStreamTo(const std::string& bytes, IBStream* stream);

} // namespace vst3
