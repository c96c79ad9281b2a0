#include "plugin/generic_plugin.h"

// The host state of an instance: the parameter block followed by the
// instance header. The state code replaces these.

bool GenericPlugin::writeState(BinaryDataWriter& writer)
{
    return false;
}

bool GenericPlugin::readState(BinaryDataReader& reader)
{
    return false;
}

bool GenericPlugin::stateEquals(BinaryDataReader& reader)
{
    return false;
}
