#pragma once
// One code path reads and writes a settings object: it hands each value with
// its name and default to a serializer and keeps what comes back. A writing
// serializer stores the value and returns it; a reading one returns the stored
// value, or the default when there is none (or it has another type).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class SettingSerializer
{
public:
    virtual ~SettingSerializer() = default;

    virtual bool isWriting() const = 0;
    // Writing stores the bytes; reading replaces them (empty when missing).
    virtual void serializeBinary(std::string_view name, std::vector<std::uint8_t>& bytes) = 0;
    // Stored as the integer 0 or 1; any non-zero number reads as true.
    virtual bool serializeBool(std::string_view name, bool value, bool defaultValue);
    // Stored as text "%.15g"; a text that is not wholly a number reads as the default.
    virtual double serializeDouble(std::string_view name, double value, double defaultValue);
    // Here stored as decimal text, for serializers that only keep texts.
    virtual std::int32_t serializeInt(std::string_view name, std::int32_t value, std::int32_t defaultValue);
    virtual std::string serializeString(std::string_view name, const std::string& value,
                                        const std::string& defaultValue) = 0;
};

// A decimal integer at the start of text the way "%d" scans it: white space
// skipped, optional sign, at least one digit; the rest is ignored. False when
// there is no number or it does not fit 32 bits.
bool scanInt(std::string_view text, std::int32_t& value);
