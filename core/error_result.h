#pragma once

#include <cstdint>
#include <string>

// The error an operation collected while it worked: code 0 means none.
struct ErrorReporter {
    int32_t code = 0;
    std::string text;
};

class IErrorResult {
public:
    virtual ~IErrorResult() = default;
    virtual void setError(int32_t code, const std::string& text) = 0;
};

// Handed down to file and preset operations; the first error reported wins,
// later errors of the same operation are dropped. A report with code 0 only
// stores its text: the next report of any code replaces it.
class ErrorResult : public IErrorResult, public ErrorReporter {
public:
    ErrorResult() = default;
    explicit ErrorResult(const ErrorReporter& finished) : ErrorReporter(finished) {}

    void setError(int32_t newCode, const std::string& newText) override {
        if (code != 0)
            return;
        code = newCode;
        text = newText;
    }

    bool failed() const { return code != 0; }
};
