#pragma once
// A curve that can be sampled into a function table (dsp/function_table.h).

struct FunctionTableFunction
{
    virtual ~FunctionTableFunction() = default;
    virtual double evaluate(double x) const = 0;
};
