#pragma once
// Checks a stored instance state whole before any of it is applied: the
// parameter block read to its end, then the instance header and custom
// values taken by a scratch owner. The host adapters use it so that a
// damaged state changes nothing.
#include <string>

class BinaryDataReader;

// True when the reader holds a whole parameter block followed by a whole
// instance state of the product with this code; the reader is then just
// past the state. With requireCustomValues a header that announces custom
// values (version 3 and later) must be followed by their block: a state cut
// just before it is not taken as one that has none.
bool stateIsWhole(BinaryDataReader& reader, const std::string& code, bool requireCustomValues = false);
