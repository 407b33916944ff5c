// VPNStatsBase: the statistics of one VPN session as the API shows them: label-keyed display
// texts, the tunnels' protocols, the secure and non-secure routes and the firewall rules.
// Part of the client API's statistics in vpn/Api/Stats.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "AgentSessionTypes.h"
#include "Public/ApiTypes.h"
#include "Public/FirewallInfo.h"
#include "Public/ProtocolInfo.h"
#include "Public/RouteInfo.h"
#include "Utility/CManualLock.h"

class CExtensibleStats;
class CSessionInfoTlv;
class CStateTlv;
class CStatisticsTlv;

// Every instance is guarded by the one class-wide recursive lock sm_statsLock. The agent link
// owns the live object and changes it on its IPC thread only; everyone else works on copies,
// made under the lock by the copy constructor or assignment. The map and list accessors take
// no lock beyond the moment of the call: they are for copies no other thread changes.
// Lock order: texts are translated while sm_statsLock is held, so the message catalog's lock
// nests inside it; the catalog never calls back here.
class VPNStatsBase
{
public:
    using StatsMap = std::map<std::string, std::string>;
    using ProtocolList = std::list<std::unique_ptr<ProtocolInfo>>;

    static constexpr unsigned int STRING_TABLE_SIZE = 47;

    VPNStatsBase();
    VPNStatsBase(const VPNStatsBase& other);
    VPNStatsBase& operator=(const VPNStatsBase& other);
    virtual ~VPNStatsBase();

    // The value of a label: the statistics map's entry (even when empty), else the session
    // map's non-empty entry, else the "Not Available" text. A copy, taken under the lock.
    std::string getStatValue(const std::string& label) const;
    // Replace one entry of the statistics map, or of the given map of this object, under the lock.
    void setStatValue(const std::string& label, std::string value);
    void setStatValue(StatsMap& map, const std::string& label, std::string value);

    StatsMap& getStatsMap() { return m_statsMap; }
    StatsMap& getSessionStatsMap() { return m_sessionStatsMap; }
    const RouteInfo::List& getSecureRoutes() const;
    const RouteInfo::List& getNonsecureRoutes() const;
    const ProtocolList& getProtocolInfo() const;
    const FirewallInfo::List& getFirewallInfo() const;
    // The 47 label texts in the order of VPNStats's members.
    static const char* const* getVpnStatsStringTable();
    // The translated "Not Available" as the latest construction found it.
    static std::string getNotAvailable();

    // Reads the agent's state message; the out-parameters receive the states it reports
    // (Disconnected and 0 when it reports none). False only when the last tunnel's record
    // could not be read.
    bool setStateInfo(CStateTlv* message, STATE& state, VPNCON_SUBSTATE& subState, STATE& mgmtState,
                      VPNCON_SUBSTATE& mgmtSubState, NETENV_STATE& netEnv, NETCTRL_STATE& netCtrl,
                      NETWORK_TYPE& netType);
    void setConnectionStatistics(CStatisticsTlv* message);
    void setIndividualStats(CExtensibleStats* stats);
    bool ClearConnectionStatistics();
    bool ClearVPNSessionStats();
    void setClientOperatingMode(unsigned int mode);
    void setTNDInfo(CSessionInfoTlv& message);
    void setSessionInfo(CSessionInfoTlv* message);
    // Whether both objects list the same rules, position by position, as their texts show them.
    bool IsFirewallInfoEqual(VPNStatsBase& other);
    void setDisconnected();
    bool hasSessionInfo() const;

    // The short text form: header, "VPN Stats" and the statistics map.
    void StreamStats(std::ostream& out);
    // The full text form; defined with StreamStats.
    friend std::ostream& operator<<(std::ostream& out, VPNStatsBase& stats);

protected:
    void clearProtocolInfo();
    void clearSecureRoutes();
    void clearNonSecureRoutes();
    void clearFirewallInfo();
    void synchronizeLists(const VPNStatsBase& other);

    static CManualLock sm_statsLock;

private:
    // Steps of setSessionInfo, each under the caller's lock.
    void readFirewallRules(CSessionInfoTlv& message);
    void readOperatingModes(CSessionInfoTlv& message);
    void writeHeader(std::ostream& out);
    void writeStatisticsMap(std::ostream& out);

    StatsMap m_statsMap;
    StatsMap m_sessionStatsMap;
    std::string m_stateText;
    std::string m_mgmtStateText;
    bool m_hasSessionInfo = false;
    RouteInfo::List m_secureRoutes;
    std::uint16_t m_appliedSecureRouteCount[2] = {0, 0};
    RouteInfo::List m_nonsecureRoutes;
    std::uint16_t m_appliedNonsecureRouteCount[2] = {0, 0};
    ProtocolList m_protocols;
    FirewallInfo::List m_firewallRules;

    // Written only under sm_statsLock: by every construction, in the language then in force.
    static std::string sm_notAvailable;
};

std::ostream& operator<<(std::ostream& out, VPNStatsBase& stats);

// One part of the remaining-time text, "%u Day" or its plural for the count, at most 19
// characters.
std::string formatSessionDisconnectFragment(unsigned int count, const char* singular, const char* plural);
