#pragma once

// Base of objects that are owned and deleted through a base pointer and
// found again by run-time type.
class ManagedObject
{
public:
    virtual ~ManagedObject() = default;
};
