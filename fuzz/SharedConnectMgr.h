// SharedConnectMgr: one connection manager over the null client core and the agent link, made on
// first use and kept for the process, for the fuzz targets of the manager's parsers. Part of the
// fuzz targets in fuzz/.
#pragma once

#include "ConnectMgr/ConnectMgr.h"
#include "NullClientIfc.h"

namespace vxfuzz {

// Not locked: a fuzz target runs its inputs one after the other on one thread.
inline ConnectMgr& SharedConnectMgr()
{
    static AgentLink* const link = new AgentLink();
    static ConnectMgr* const manager = new ConnectMgr(link->client, *link->agent);
    return *manager;
}

}  // namespace vxfuzz
