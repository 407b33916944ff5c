// SharedConnectMgr: one connection manager over the null client core and the agent link, made on
// first use and kept for the process, for the fuzz targets of the manager's parsers. Part of the
// fuzz targets in fuzz/.
#pragma once

#include "ConnectMgr/ConnectMgr.h"
#include "NullClientIfc.h"

namespace vxfuzz {

// The agent link below the shared manager, whose client core is the manager's. Made on first use.
inline AgentLink& SharedAgentLink()
{
    static AgentLink* const link = new AgentLink();
    return *link;
}

// Not locked: a fuzz target runs its inputs one after the other on one thread.
inline ConnectMgr& SharedConnectMgr()
{
    static ConnectMgr* const manager = new ConnectMgr(SharedAgentLink().client, *SharedAgentLink().agent);
    return *manager;
}

}  // namespace vxfuzz
