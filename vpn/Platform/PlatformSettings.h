// Settings of the platform layer: fixed paths and switches with built-in defaults.
// Part of vpn/Platform; every layer reads its fixed roots through here.
#pragma once

#include <cstdint>
#include <string>

namespace vxplatform {

// Names of the settings other layers read.
inline constexpr const char* SETTING_INSTALL_DIR = "install_dir";   // default "/opt/tovik/solvane"
inline constexpr const char* SETTING_LOG_FILE = "log_file";         // default <install>/log/vpnapi.log
// The system's IPv6 switch files, read by the socket support.
inline constexpr const char* SETTING_IPV6_SWITCH_ALL = "ipv6_switch_all";          // default /proc/sys/net/ipv6/conf/all/disable_ipv6
inline constexpr const char* SETTING_IPV6_SWITCH_DEFAULT = "ipv6_switch_default";  // default /proc/sys/net/ipv6/conf/default/disable_ipv6
// The uid that must own the agent service's listening socket before the API talks to it.
inline constexpr const char* SETTING_IPC_AGENT_UID = "ipc_agent_uid";  // default 0 (root)
// The agent service's loopback port; honoured only in builds with test seams (tests run the
// stand-in on an ephemeral port), a release build always uses the service's own port.
inline constexpr const char* SETTING_IPC_PORT = "ipc_port";
// The current user's home directory; honoured only in builds with test seams (tests keep the
// per-user files in a temporary folder), a release build always asks the password database.
inline constexpr const char* SETTING_HOME_DIR = "home_dir";
// The operating system's folder of hashed CA certificates, whose roots every keychain trust
// evaluation also accepts (as the system keychain's); "none" turns it off.
inline constexpr const char* SETTING_KEYCHAIN_OS_ANCHORS = "keychain_os_anchors";
inline constexpr const char* DEFAULT_KEYCHAIN_OS_ANCHORS = "/etc/ssl/certs";
// The folder below which the machine's PEM certificate store lives (".tovik/certificates/").
inline constexpr const char* SETTING_MACHINE_CERT_ROOT = "machine_cert_root";
inline constexpr const char* DEFAULT_MACHINE_CERT_ROOT = "/opt";

// The agent service's application, run with "status" before each attach (default: its place
// below the install directory), and how long that run may take before it is ended.
inline constexpr const char* SETTING_AGENT_SERVICE_APP = "agent_service_app";
inline constexpr const char* SETTING_AGENT_STATUS_LIMIT_MS = "agent_status_limit_ms";
inline constexpr const char* DEFAULT_AGENT_STATUS_LIMIT_MS = "30000";
// The process's real uid as the agent link's service check reads it; honoured only in builds
// with test seams (tests run as root on CI), a release build always asks the kernel.
inline constexpr const char* SETTING_REAL_UID = "real_uid";
// How long (ms) the connection manager waits once for a worker that has not made its connect
// event yet, before it queues an agent message (default 500); honoured only in builds with test
// seams, for cores that never start a worker, such as a fuzz target's.
inline constexpr const char* SETTING_WORKER_START_GRACE_MS = "worker_start_grace_ms";
// How long (ms) the connection manager polls a gateway that waits for the user's authentication
// before it gives the attempt up (default 120000); honoured only in builds with test seams and
// only below the default, so that a test reaches the limit in seconds.
inline constexpr const char* SETTING_SSO_POLL_LIFE_MS = "sso_poll_life_ms";
// How long (ms) the connection manager waits between two polls of such a gateway (default 3000);
// honoured only in builds with test seams and only below the default, so that a test polls a
// few times within a second.
inline constexpr const char* SETTING_SSO_POLL_INTERVAL_MS = "sso_poll_interval_ms";

// A PEM file holding the RSA private key that every new session key pair of the process takes
// instead of a generated one; honoured only in builds with test seams (a test run attaches
// hundreds of times, each generation costing a good part of a second on a loaded machine); a
// release build always generates, and so does a test build when the file is not there.
inline constexpr const char* SETTING_SESSION_KEY_FILE = "session_key_file";

// The decompressor of downloaded posture libraries, always run by this absolute path.
inline constexpr const char* SETTING_GUNZIP_PATH = "gunzip_path";
inline constexpr const char* DEFAULT_GUNZIP_PATH = "/bin/gunzip";

inline constexpr const char* DEFAULT_INSTALL_DIR = "/opt/tovik/solvane";

// The value of a setting: one set in this process with SetSetting, else (test builds only) the
// environment variable VX_TEST_<NAME in upper case>, else the default. Thread-safe.
std::string GetSetting(const std::string& name, const std::string& defaultValue);

// A delay or time limit (ms) that a test may shorten through the setting name: in builds with
// test seams, a decimal value from minMs up to defaultMs; anything else, and every value in a
// release build, gives defaultMs. A test can only bring a limit closer, never push it out.
std::uint64_t ShortenedForTestsMs(const std::string& name, std::uint64_t defaultMs, std::uint64_t minMs);

// Overrides a setting for this process; an empty value restores the default.
void SetSetting(const std::string& name, const std::string& value);

// The install directory without a trailing '/'.
std::string InstallDir();

// The agent service's application (SETTING_AGENT_SERVICE_APP, else the executable inside
// "bin/Tovik Solvane - Vexalink VPN Service.app" below the install directory).
std::string AgentServiceApp();

}  // namespace vxplatform
