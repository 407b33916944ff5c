// CLoggingMessages: the catalogue's sets of entries and the lookup by id.
// Part of the logging core in vpn/Common/Logging.
#include "Logging/CLoggingMessages.h"

#include <iterator>

namespace {

// Severity: the letter after the name's prefix gives it (E 3, W 4, I 5) unless the entry was
// assigned another; names without a letter carry theirs here. Entries that no component logs
// print a single text.
const LoggingMessageEntry g_set0[] = {
    {"MID_UNKNOWN", 5, "%s"},
    {"MID_DEBUG_MESSAGE", 7, "Function: %s\nFile: %s\nLine: %d\n%s"},
    {"MID_DEBUG_RETURN_CODE", 7, "Function: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
    {"MID_VERBOSE_MESSAGE", 7, "[CLL=%d][%s] %s:%d(%s) %s"},
};

// IDs 101 to 103 repeat set 0's entries 1 to 3 with "[PID=%d]" in front. The plain and PID forms
// of the same message differ by 100: 1 becomes 101, 2 becomes 102, and 3 becomes 103. A caller of
// the PID form passes the process number first, then the same arguments as the plain form.
const LoggingMessageEntry g_set101[] = {
    {"MID_DEBUG_MESSAGE_WITH_PID", 7, "[PID=%d]\nFunction: %s\nFile: %s\nLine: %d\n%s"},
    {"MID_DEBUG_RETURN_CODE_WITH_PID", 7, "[PID=%d]\nFunction: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
    {"MID_VERBOSE_MESSAGE_WITH_PID", 7, "[PID=%d CLL=%d][%s] %s:%d(%s) %s"},
};

// IDs 201 to 203 are the same three formats with "[TID=%d]" in front, 200 above their plain forms.
// The thread number comes before the usual arguments.
const LoggingMessageEntry g_set201[] = {
    {"MID_DEBUG_MESSAGE_WITH_TID", 7, "[TID=%d]\nFunction: %s\nFile: %s\nLine: %d\n%s"},
    {"MID_DEBUG_RETURN_CODE_WITH_TID", 7, "[TID=%d]\nFunction: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
    {"MID_VERBOSE_MESSAGE_WITH_TID", 7, "[TID=%d CLL=%d][%s] %s:%d(%s) %s"},
};

// IDs 301 to 303 carry both numbers, thread first and process second, then the usual arguments.
// The return-code format here and in the sets above prints one code twice, in decimal and as eight
// hex digits, so the caller passes it twice: 5 becomes "5 (0x00000005)".
const LoggingMessageEntry g_set301[] = {
    {"MID_DEBUG_MESSAGE_WITH_TID_PID", 7, "[TID=%d PID=%d]\nFunction: %s\nFile: %s\nLine: %d\n%s"},
    {"MID_DEBUG_RETURN_CODE_WITH_TID_PID", 7, "[TID=%d PID=%d]\nFunction: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
    {"MID_VERBOSE_MESSAGE_WITH_TID_PID", 7, "[TID=%d PID=%d CLL=%d][%s] %s:%d(%s) %s"},
};

// IDs 400 to 405 each print one ready-made string. The callback entry's severity 7 lets the
// importance letter pick its entry type in getLevel. The others, at 5, always map to Default.
const LoggingMessageEntry g_set400[] = {
    {"MID_IPSEC_OSAL_CALLBACK", 7, "%s"},
    {"MID_IPSEC_IKEV2_MY_DH_KEYS", 5, "%s"},
    {"MID_IPSEC_IKEV2_PEER_DH_KEYS", 5, "%s"},
    {"MID_IPSEC_IKEV2_CRYPTO_KEYS", 5, "%s"},
    {"MID_IPSEC_ESP_CRYPTO_KEYS", 5, "%s"},
    {"MID_IPSEC_DUMP_BYTES", 5, "%s"},
};

// IDs start at 2000 and follow list order: 2003 is HTTP_ERROR_RESPONSE. Because GetLogMessage maps
// IDs by position, inserting a row shifts every later ID, so new rows can only be added at the
// end. The set also must not grow into 3000, where the next range begins. Apart from the two proxy
// entries with a fixed lead-in, every format is a single %s, so the caller builds the whole text.
const LoggingMessageEntry g_set2000[] = {
    {"MID_MXRAGENT_W_VA_COMPLETED_PREMATURELY", 4, "%s"},
    {"MID_MXRAGENT_E_ADMIN_ERROR_CLOSE", 3, "%s"},
    {"MID_MXRAGENT_E_INVALID_HTTP_RESPONSE", 3, "%s"},
    {"MID_MXRAGENT_E_HTTP_ERROR_RESPONSE", 3, "%s"},
    {"MID_MXRAGENT_E_INCOMPATIBLE_SERVICE", 3, "%s"},
    {"MID_MXRAGENT_E_QVXTP_COMPR_MODULE", 3, "%s"},
    {"MID_MXRAGENT_E_QVXTP_COMPRNOTIFY_EVENT", 3, "%s"},
    {"MID_MXRAGENT_E_NULL_PKT_PTR", 3, "%s"},
    {"MID_MXRAGENT_E_ROUTE_CHANGE_FAILURE", 3, "%s"},
    {"MID_MXRAGENT_E_TERMINATION_REASON_CODE", 3, "%s"},
    {"MID_MXRAGENT_I_TERMINATION_REASON_CODE", 5, "%s"},
    {"MID_MXRAGENT_W_SESSION_LEVEL_RECONNECT_REASON_CODE", 4, "%s"},
    {"MID_MXRAGENT_W_RECONFIGURE_REASON_CODE", 4, "%s"},
    {"MID_MXRAGENT_W_NETWORK_INTERFACE_REINIT", 4, "%s"},
    {"MID_MXRAGENT_W_FAILED_ROUTE_CHANGE", 4, "%s"},
    {"MID_MXRAGENT_W_AUTO_ROUTING_CORRECTION_FAILURE", 4, "%s"},
    {"MID_MXRAGENT_W_TUNNEL_LEVEL_RECONNECT_REASON_CODE", 4, "%s"},
    {"MID_MXRAGENT_W_SKIPPED_TIME_PERIODS", 4, "%s"},
    {"MID_MXRAGENT_W_UNKNOWN_CONFIG_PARAMETER", 4, "%s"},
    {"MID_MXRAGENT_I_SERVICE_STARTED", 5, "%s"},
    {"MID_MXRAGENT_I_SERVICE_STOPPED", 5, "%s"},
    {"MID_MXRAGENT_I_SERVICE_INSTALLED", 5, "%s"},
    {"MID_MXRAGENT_I_SERVICE_UNINSTALLED", 5, "%s"},
    {"MID_MXRAGENT_I_ADMIN_LOGOUT", 5, "%s"},
    {"MID_MXRAGENT_I_ADMIN_MESSAGE", 5, "%s"},
    {"MID_MXRAGENT_I_SC_CONFIGURATION", 5, "%s"},
    {"MID_MXRAGENT_I_ROUTING_TABLE", 5, "%s"},
    {"MID_MXRAGENT_I_ROUTING_TABLE_CHANGES", 5, "%s"},
    {"MID_MXRAGENT_I_CONNECT_VIA_PROXY", 5, "%s"},
    {"MID_MXRAGENT_I_CLOSE_MESSAGE_FOR_GATEWAY", 5, "%s"},
    {"MID_MXRAGENT_I_CONNECT_PROXY_CONFIG", 5, "The Tovik Solvane - Vexalink VPN has obtained the following proxy server configuration from the operating system:\n%s"},
    {"MID_MXRAGENT_I_CONNECT_PROXY_EXCEPTION", 5, "The Tovik Solvane - Vexalink VPN has obtained the following proxy exception list from the operating system:\n%s"},
    {"MID_MXRAGENT_I_ADDR_RENEW_MESSAGE", 5, "%s"},
    {"MID_MXRAGENT_I_CONFIG_INFO", 5, "%s"},
    {"MID_MXRAGENT_I_SG_PARAM", 5, "%s"},
    {"MID_MXRAGENT_I_BROWSER_PROXY_SETTINGS_RESTORED", 5, "%s"},
    {"MID_MXRAGENT_I_INITIATING_CONNECTION", 5, "%s"},
    {"MID_MXRAGENT_I_CONNECTION_TERMINATED", 5, "%s"},
    {"MID_MXRAGENT_I_PROXY_CONNECT_ERROR", 5, "%s"},
    {"MID_MXRAGENT_I_VPN_CONNECTION_ESTABLISHED", 5, "%s"},
    {"MID_MXRAGENT_I_VPN_CONNECTION_RECONFIGURED", 5, "%s"},
    {"MID_MXRAGENT_I_VPN_CONNECTION_REESTABLISHED", 5, "%s"},
    {"MID_MXRAGENT_I_RECONFIGURING_VPN_CONNECTION", 5, "%s"},
    {"MID_MXRAGENT_I_REESTABLISHING_VPN_CONNECTION", 5, "%s"},
    {"MID_MXRAGENT_I_SG_CONNECTION_ESTABLISHED", 5, "%s"},
    {"MID_MXRAGENT_I_SG_CONNECTION_REESTABLISHED", 5, "%s"},
    {"MID_MXRAGENT_I_REESTABLISHING_SG_CONNECTION", 5, "%s"},
    {"MID_MXRAGENT_I_SG_CONNECTION_DOWN", 5, "%s"},
    {"MID_MXRAGENT_I_TLS_CIPHER", 5, "%s"},
    {"MID_MXRAGENT_E_TLS_ALERT_RECV", 3, "%s"},
    {"MID_MXRAGENT_W_TLS_ALERT_RECV", 4, "%s"},
    {"MID_MXRAGENT_E_TLS_ALERT_SENT", 3, "%s"},
    {"MID_MXRAGENT_W_TLS_ALERT_SENT", 4, "%s"},
    {"MID_MXRAGENT_I_TLS_REKEY_STARTED", 5, "%s"},
    {"MID_MXRAGENT_I_ESTABLISHING_SG_CONNECTION", 5, "%s"},
    {"MID_MXRAGENT_I_DISESTABLISHING_SG_CONNECTION", 5, "%s"},
    {"MID_MXRAGENT_I_STARTING_AUTO_ROUTING_CORRECTION", 5, "%s"},
    {"MID_MXRAGENT_I_AUTO_ROUTING_CORRECTION_SUCCESS", 5, "%s"},
    {"MID_MXRAGENT_I_CONNECT_AUTO_PROXY_LIST", 5, "%s"},
    {"MID_MXRAGENT_I_CONNECT_AUTOPROXYURL_EMPTY", 5, "%s"},
    {"MID_MXRAGENT_I_READ_ROUTE_CHANGE_FILE", 5, "%s"},
    {"MID_MXRAGENT_I_NETWORK_INTERFACE_DOWN", 5, "%s"},
    {"MID_MXRAGENT_I_BETTER_INTERFACE_TO_SG", 5, "%s"},
    {"MID_MXRAGENT_I_GETBESTINTERFACE_RETRIES", 5, "%s"},
    {"MID_MXRAGENT_I_SYSTEM_DOES_NOT_SUPPORT_IPV6", 5, "%s"},
    {"MID_MXRAGENT_I_SWAPPING_CONNECTIONS", 5, "%s"},
    {"MID_MXRAGENT_I_RECONNECTING_FOR_REKEY", 5, "%s"},
    {"MID_MXRAGENT_I_SG_CONNECTION_IDLE", 5, "%s"},
    {"MID_MXRAGENT_I_BLOCKING_FOR_SUSPEND", 5, "%s"},
    {"MID_MXRAGENT_I_BLOCKING_FOR_CONNECTED_STANDBY", 5, "%s"},
    {"MID_MXRAGENT_I_NEW_NETWORK_INTERFACE", 5, "%s"},
    {"MID_MXRAGENT_I_OTHER_NETWORK_INTERFACE_DOWN", 5, "%s"},
    {"MID_MXRAGENT_I_INTERFACE_DHCP_CHANGE", 5, "%s"},
    {"MID_MXRAGENT_I_ACTIVE_NETWORK_INTERFACE_ADDR", 5, "%s"},
    {"MID_MXRAGENT_W_NO_TRUSTED_NET_RULES", 4, "%s"},
    {"MID_MXRAGENT_I_INVOKED_BY_CODE", 5, "%s"},
    {"MID_MXRAGENT_I_MSIE_CONNECTIONS_TAB_LOCKED_DOWN", 5, "%s"},
    {"MID_MXRAGENT_I_PROXY_MSIE_CREATE_PAC", 5, "%s"},
    {"MID_MXRAGENT_I_PPP_EXCLUSION", 5, "%s"},
    {"MID_MXRAGENT_I_APPLE_SSLVPN_PLUGIN_INIT", 5, "%s"},
    {"MID_MXRAGENT_I_HCM_CONFIGURATION", 5, "%s"},
    {"MID_MXRAGENT_I_HCM_CONFIGURATION_LL", 5, "%s"},
    {"MID_MXRAGENT_I_HCM_CONFIGURATION_DYN_SPLIT_CHANGES", 5, "%s"},
    {"MID_MXRAGENT_I_HCM_CONFIGURATION_APPLY_DYN_SPLIT_CHANGE", 5, "%s"},
    {"MID_MXRAGENT_I_NCS_RESTRICTED", 5, "%s"},
    {"MID_MXRAGENT_I_NCS_UNRESTRICTED", 5, "%s"},
    {"MID_MXRAGENT_I_HCM_PUBLIC_ADDRESS", 5, "%s"},
    {"MID_MXRAGENT_I_CURRENT_NES", 5, "%s"},
    {"MID_MXRAGENT_I_RESUME_FROM_SUSPEND", 5, "%s"},
    {"MID_MXRAGENT_I_RESUME_FROM_CONNECTED_STANDBY", 5, "%s"},
    {"MID_MXRAGENT_I_ALWAYS_ON_NOVPN_PREFS", 5, "%s"},
    {"MID_MXRAGENT_W_NO_PROFILE_HOSTS", 4, "%s"},
    {"MID_MXRAGENT_E_INVALID_PUBLIC_FIREWALL_RULES", 3, "%s"},
    {"MID_MXRAGENT_W_IPV6_NOT_SUPPROTED", 4, "%s"},
    {"MID_MXRAGENT_W_MINIMUM_PARAMETER_NUMBER_REQUIREMENT_NOT_MET", 4, "%s"},
    {"MID_MXRAGENT_W_MAXIMUM_ALLOWED_PARAMETER_NUMBER_EXCEEDED", 4, "%s"},
    {"MID_MXRAGENT_I_NCS_PARTIAL_RESTRICTED_CAPTIVE_PORTAL", 5, "%s"},
    {"MID_MXRAGENT_W_ALWAYS_ON_WITH_PROXY_DETECTED", 4, "%s"},
    {"MID_MXRAGENT_W_ALWAYS_ON_WITH_PROXY_CONFIGURED", 4, "%s"},
    {"MID_MXRAGENT_W_ALWAYS_ON_WITH_POSSIBLE_PROXY", 4, "%s"},
    {"MID_MXRAGENT_W_SUSPECT_ROUTING_TABLE_ENTRY", 4, "%s"},
    {"MID_MXRAGENT_W_FIREWALL_NOT_SUPPORTED", 4, "%s"},
    {"MID_MXRAGENT_W_CONNECT_FAILURE_POLICY_NOT_APPLIED", 4, "%s"},
    {"MID_MXRAGENT_I_PAUSING_VPN_SESSION", 5, "%s"},
    {"MID_MXRAGENT_I_ABORTING_PAUSE_VPN_SESSION", 5, "%s"},
    {"MID_MXRAGENT_E_CANNOT_PAUSE_RECONNECTS_NOT_ALLOWED", 3, "%s"},
    {"MID_MXRAGENT_I_CONTINUING_VPN_SESSION", 5, "%s"},
    {"MID_MXRAGENT_W_LOCAL_PROXY_CONNECT_DISALLOWED", 3, "%s"},
    {"MID_MXRAGENT_W_RECONNECT_REASON_CODE_IGNORED", 4, "%s"},
    {"MID_MXRAGENT_I_FILTER_RULE_NOTICE", 5, "%s"},
    {"MID_MXRAGENT_I_MSIE_CONNECTIONS_TAB_RELEASED", 5, "%s"},
    {"MID_MXRAGENT_I_VPN_PROXY_SETTINGS_APPLIED", 5, "%s"},
    {"MID_MXRAGENT_W_SVCKEEP_UNSUPPORTED", 4, "%s"},
    {"MID_MXRAGENT_W_ROUTE_ALREADY_EXISTS", 4, "%s"},
    {"MID_MXRAGENT_W_VA_PARAMS_CONFIG_SETTING_CHANGED", 4, "%s"},
    {"MID_MXRAGENT_E_ERROR_MESSAGE_TO_DISPLAY_TO_USER", 3, "%s"},
    {"MID_MXRAGENT_W_HOSTSFILE_MODIFICATION_FAILED", 4, "%s"},
    {"MID_MXRAGENT_I_WRITING_TO_HOSTSFILE", 5, "%s"},
    {"MID_MXRAGENT_I_RESTORING_HOSTSFILE", 5, "%s"},
    {"MID_MXRAGENT_E_EXECUTION_CONTEXT_LEAK", 3, "%s"},
    {"MID_MXRAGENT_E_MAIN_THREAD_LEAK", 3, "%s"},
    {"MID_MXRAGENT_I_SERVICE_STARTING", 5, "%s"},
    {"MID_MXRAGENT_E_SSA_STACK_IFC_LEAK", 3, "%s"},
    {"MID_MXRAGENT_E_IPC_DEPOT_LEAK", 3, "%s"},
    {"MID_MXRAGENT_E_STORAGE_PATH_LEAK", 3, "%s"},
    {"MID_MXRAGENT_E_DNS_PLUGIN_MGR_LEAK", 3, "%s"},
    {"MID_MXRAGENT_I_HCM_PUBLIC_ADDRESS_LIST", 5, "%s"},
    {"MID_MXRAGENT_I_VA_CONFIGURATION", 5, "%s"},
    {"MID_MXRAGENT_I_DELAYING_RECONNECTS_FOR_ROUTABLE_IF", 5, "%s"},
    {"MID_MXRAGENT_I_RECONNECT_DELAY_FOR_ROUTABLE_IF_COMPLETED", 5, "%s"},
    {"MID_MXRAGENT_I_RECONNECT_DELAY_FOR_ROUTABLE_IF_INTERRUPTED", 5, "%s"},
    {"MID_MXRAGENT_I_RECONNECT_DELAY_FOR_ROUTABLE_IF_ERROR", 5, "%s"},
    {"MID_MXRAGENT_I_RECONNECT_DELAY_FOR_ROUTABLE_IF_EXPIRED", 5, "%s"},
    {"MID_MXRAGENT_W_SUBOPTIMAL_MTU_FOR_IPV6_TUNNELING", 4, "%s"},
    {"MID_MXRAGENT_E_DOWNLOADER_BYPASS_RELAUNCH", 3, "%s"},
    {"MID_MXRAGENT_W_VA_USED_AS_PUBLIC_INTERFACE", 4, "%s"},
    {"MID_MXRAGENT_I_DNS_SEARCH_LIST_UPDATED", 5, "%s"},
    {"MID_MXRAGENT_E_INVALID_DYN_SPLIT_TUN_DOMAIN", 3, "%s"},
    {"MID_MXRAGENT_E_DYN_SPLIT_TUN_EXCEPTION_DOMAIN_MISMATCH", 3, "%s"},
    {"MID_MXRAGENT_W_MAX_DYN_SPLIT_TUN_DOMAIN_LIST_SIZE_EXCEEDED", 4, "%s"},
    {"MID_MXRAGENT_W_DYN_SPLIT_EXC_DOMAINS_NOT_APPLICABLE", 4, "%s"},
    {"MID_MXRAGENT_W_DYN_SPLIT_INC_DOMAINS_NOT_APPLICABLE", 4, "%s"},
    {"MID_MXRAGENT_W_DYN_SPLIT_TUN_PENDING_REQUEST_LIMIT_REACHED", 4, "%s"},
    {"MID_MXRAGENT_I_PER_APP_POLICY_NONE", 5, "%s"},
    {"MID_MXRAGENT_I_PER_APP_POLICY_RULE", 5, "%s"},
    {"MID_MXRAGENT_E_PER_APP_FLOW_REJECTED_UNIQUE_ID", 3, "%s"},
    {"MID_MXRAGENT_E_PER_APP_FLOW_REJECTED_APP_ID", 3, "%s"},
    {"MID_MXRAGENT_E_PER_APP_FLOW_REJECTED_DOMAIN", 3, "%s"},
    {"MID_MXRAGENT_I_MANAGEMENT_TUNNEL_ENABLED", 5, "%s"},
    {"MID_MXRAGENT_I_MANAGEMENT_TUNNEL_DISABLED", 5, "%s"},
    {"MID_MXRAGENT_I_MANAGEMENT_TUNNEL_NEXT_TRY", 5, "%s"},
    {"MID_MXRAGENT_I_MANAGEMENT_TUNNEL_SKIP", 5, "%s"},
    {"MID_MXRAGENT_W_ENHANCED_CP_REMEDIATION_BROWSER_FAILOVER", 4, "%s"},
    {"MID_MXRAGENT_W_ENHANCED_CP_REMEDIATION_BROWSER_RELAUNCH", 4, "%s"},
    {"MID_MXRAGENT_E_ENHANCED_CP_REMEDIATION_BROWSER_LAUNCH_ERROR", 4, "%s"},
    {"MID_MXRAGENT_I_SYSTEM_PROXY_TAB_HIDDEN", 5, "%s"},
    {"MID_MXRAGENT_I_SYSTEM_PROXY_TAB_RESTORED", 5, "%s"},
    {"MID_MXRAGENT_E_INVALID_SPLIT_DNS_EXC_DOMAIN", 3, "%s"},
    {"MID_MXRAGENT_W_MAX_SPLIT_DNS_EXC_DOMAIN_LIST_SIZE_EXCEEDED", 4, "%s"},
    {"MID_MXRAGENT_W_SPLIT_DNS_EXC_DOMAINS_NOT_APPLICABLE", 4, "%s"},
    {"MID_MXRAGENT_W_VPN_PROXY_SETTINGS_SKIP_NO_USER", 4, "%s"},
    {"MID_MXRAGENT_W_VPN_PROXY_SETTINGS_SKIP_NO_AUTO_PROXY_SERVICE", 4, "%s"},
};

// Unlike set 2000, many of these formats take several arguments, and the values passed to
// LogMessage must match them. SCRIPT_EXIT takes a string then an int, I_STATE four strings, and
// the API start and stop entries three strings each. Entries without a letter in the name, such as
// the script entries, carry their severity here. LOADING_DEFAULT_PREFERENCES, NO_PROFILE_ON_SG and
// the proxy warnings contain no conversion and take no argument.
const LoggingMessageEntry g_set3000[] = {
    {"MID_MXRAPI_I_LOADING_DEFAULT_PREFERENCES", 5, "Using default preferences. Some settings (e.g. certificate matching) may not function as expected if a local profile is expected to be used. Verify that the selected host is in the server list section of the profile and that the profile is configured on the secure gateway."},
    {"MID_MXRAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE", 5, "Loading preferences for %s from profile %s"},
    {"MID_MXRAPI_I_INITIATING_CONNECTION_TO_SG", 5, "VPN SESSION START: Initiating %sVPN connection to the secure gateway %s"},
    {"MID_MXRAPI_W_SCOUTRA_WARN", 4, "Scoutra Warning: %s"},
    {"MID_MXRAPI_W_SCOUTRA_ERROR", 4, "Scoutra Error: %s"},
    {"MID_MXRAPI_E_POSTURE_ASSESSMENT_FAILED", 3, "Posture assessment failed: %s."},
    {"MID_MXRAPI_SCRIPT_LAUNCH", 5, "Launching script \"%s\"."},
    {"MID_MXRAPI_SCRIPT_EXIT", 5, "Script \"%s\" exited with code %d."},
    {"MID_MXRAPI_SCRIPT_TERMINATE", 5, "Terminating script \"%s\"."},
    {"MID_MXRAPI_SCRIPT_ABANDON", 5, "Abandoning script \"%s\"."},
    {"MID_MXRAPI_I_CURRENT_PREFERENCES", 5, "Current Preference Settings:\n%s"},
    {"MID_MXRAPI_NO_CERT_SELECTED", 4, "%s"},
    {"MID_MXRAPI_NO_SELECT_CERTS_AVAIL", 4, "%s"},
    {"MID_MXRAPI_I_APPLE_SSLVPN_PLUGIN_INIT", 5, "%s"},
    {"MID_MXRAPI_I_NO_PROFILE_ON_SG", 5, "The group policy on the secure gateway does not have a client profile configured.\nThough there may be one or more local copies of client profiles, the hardcoded default settings will be used."},
    {"MID_MXRAPI_W_ALWAYS_ON_WITH_PROXY_DETECTED", 4, "An authenticating proxy has been detected.  Always On does not support connecting via a proxy."},
    {"MID_MXRAPI_W_ALWAYS_ON_WITH_PROXY_CONFIGURED", 4, "Your system settings require connecting via a proxy.  Always On does not support connecting via a proxy."},
    {"MID_MXRAPI_W_ALWAYS_ON_WITH_POSSIBLE_PROXY", 4, "Your system settings may require connecting via a proxy.  Always On does not support connecting via a proxy."},
    {"MID_MXRAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED", 3, "The secure gateway erroneously included multiple '%s' HTTP fields in the response. Uncertain which one to use. Cannot continue."},
    {"MID_MXRAPI_W_LOCAL_PROXY_CONNECT_DISALLOWED", 3, "%s"},
    {"MID_MXRAPI_I_STATE", 5, "VPN state: %s\nNetwork state: %s\nNetwork control state: %s\nNetwork type: %s"},
    {"MID_MXRAPI_I_NOTICE", 5, "Message type %s sent to the user:\n%s"},
    {"MID_MXRAPI_I_PROFILE_ON_SG", 5, "The profile configured on the secure gateway is: %s"},
    {"MID_MXRAPI_INVALID_SCEP_DATA", 3, "%s"},
    {"MID_MXRAPI_I_ERROR_MESSAGE_RECEIVED_FROM_SG", 5, "The following error message was received from the secure gateway:\n%s"},
    {"MID_MXRAPI_I_INITIALIZING_API_INTERNALS", 5, "Initializing internals of %s version %s (%s)."},
    {"MID_MXRAPI_I_CONNECTION_REQUESTED", 5, "An %s VPN connection to %s has been requested %s."},
    {"MID_MXRAPI_I_GUI_STATS_CACHED", 5, "Tovik Solvane statistics at Disconnect:\n\n %s"},
    {"MID_MXRAPI_E_EXECUTION_CONTEXT_LEAK", 3, "Memory Leak! The %s execution context acquisition count is %d when it should be zero."},
    {"MID_MXRAPI_E_STORAGE_PATH_LEAK", 3, "%s"},
    {"MID_MXRAPI_I_SCOUTRA_INFO", 5, "%s"},
    {"MID_MXRAPI_I_UNTRUSTED_SERVER", 5, "Untrusted VPN server(%s) encountered. Tovik Solvane - Vexalink VPN is currently configured to %s untrusted servers."},
    {"MID_MXRAPI_W_CLEARED_PRIVILEGED_CLIENT_CERTS_DUE_TO_POLICY", 4, "Untrusted server certificate received when using machine client certificate.  Removing privileged client certificates from use due to server certificate trust policies."},
    {"MID_MXRAPI_E_NO_CONNECT_NOTIFY_RESPONSE", 3, "Connection parameters (IP address, proxy settings) for connecting to %s could not be obtained from VPN Agent."},
    {"MID_MXRAPI_E_PLUGIN_LOADER_LEAK", 3, "%s"},
    {"MID_MXRAPI_I_DISMANTLED_API_INTERNALS", 5, "Dismantled internals of %s version %s (%s)."},
    {"MID_MXRAPI_I_STARTING_API", 5, "Starting %s version %s (%s)."},
    {"MID_MXRAPI_I_STOPPED_API", 5, "Exiting %s version %s (%s)."},
};

// Only two IDs, 4000 and 4001. For 4002 through 4999, GetLogMessage finds no set and returns the
// fallback.
const LoggingMessageEntry g_set4000[] = {
    {"MID_MXRUI_I_GUI_STARTED", 5, "%s"},
    {"MID_MXRUI_I_GUI_STOPPED", 5, "%s"},
};

// Here the letter comes at the end of the name, and severity follows it: _I is 5, _W is 4 and _E
// is 3. The 23 rows cover IDs 5000 to 5022. 5023 lies in no set until 5900.
const LoggingMessageEntry g_set5000[] = {
    {"MID_VX_DOWNLOADER_STARTED", 5, "%s"},
    {"MID_VX_DOWNLOADER_STOPPED", 5, "%s"},
    {"MID_VX_DOWNLOADER_RELAUNCH_STARTED", 5, "%s"},
    {"MID_VX_DOWNLOADER_RELAUNCH_STOPPED", 5, "%s"},
    {"MID_VX_DOWNLOADER_MANIFEST_PROGRESS", 5, "%s"},
    {"MID_VX_DOWNLOADER_MULTIDOMAIN_I", 5, "%s"},
    {"MID_VX_DOWNLOADER_MULTIDOMAIN_W", 4, "%s"},
    {"MID_VX_DOWNLOADER_MANIFEST_DECISION_UPDATE_I", 5, "%s"},
    {"MID_VX_DOWNLOADER_MANIFEST_DECISION_UPDATE_E", 3, "%s"},
    {"MID_VX_DOWNLOADER_MANIFEST_DECISION_SKIP_I", 5, "%s"},
    {"MID_VX_DOWNLOADER_MANIFEST_DECISION_SKIP_W", 4, "%s"},
    {"MID_VX_DOWNLOADER_INSTALL_SOFTWARE", 5, "%s"},
    {"MID_VX_DOWNLOADER_INSTALL_FILE", 5, "%s"},
    {"MID_VX_DOWNLOADER_EXECUTION_CONTEXT_LEAK", 3, "%s"},
    {"MID_VX_DOWNLOADER_STORAGE_PATH_LEAK", 3, "%s"},
    {"MID_VX_DOWNLOADER_LOCAL_POLICY_MGR_LEAK", 3, "%s"},
    {"MID_VX_DOWNLOADER_DEFERRED_UPDATE_STATUS_I", 5, "%s"},
    {"MID_VX_DOWNLOADER_DEFERRED_UPDATE_STATUS_W", 4, "%s"},
    {"MID_VX_DOWNLOADER_DEFERRED_UPDATE_RESULT_DEFER_I", 5, "%s"},
    {"MID_VX_DOWNLOADER_DEFERRED_UPDATE_RESULT_UPDATE_I", 5, "%s"},
    {"MID_VX_DOWNLOADER_UNSUPPORTED_PLATFORM", 3, "%s"},
    {"MID_VX_DOWNLOADER_UNEXPECTED_DOWNLOADER_PROCESS_INSTANCES", 3, "%s"},
    {"MID_VX_DOWNLOADER_FAILED_RETRIEVAL_OF_REQUIRED_ARGS", 3, "%s"},
};

// The 23 rows cover IDs 5900 to 5922. LAUNCHING_DOWNLOADER is 5901, and SW_UPDATE_MONITOR, the
// last row, is 5922.
const LoggingMessageEntry g_set5900[] = {
    {"MID_VX_DOWNLOADER_PLUGIN_EXECUTION_CONTEXT_LEAK", 3, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_LAUNCHING_DOWNLOADER", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_DOWNLOADER_INTERRUPTED_UPGRADE", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_DOWNLOADER_EXITED_INFO", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_DOWNLOADER_EXITED_ERROR", 3, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_DOWNLOADER_KEEP_ME_SAFE_UNTRUSTED_CERT", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_DOWNLOADER_ALLOW_UNTRUSTED_CERT_RETRY", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_LAUNCH_RETRY_DOWNLOADER", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_VX_CORE_UPDATES_OVER_VPN_TUNNEL", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_UPDATE_AVAILABLE", 5, "%s"},
    {"MID_VX_DOWNLOADER_CLOUD_PLUGIN_EXECUTION_CONTEXT_LEAK", 3, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_CLOUD_UPDATE_PARAMETERS_CHANGED", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_CLOUD_UPDATE_USER_LOGON", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_CLOUD_UPDATE_USER_REQUIRED", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_CLOUD_UPDATE_PROGRESS_MESSAGE", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_CLOUD_UPDATE_TERMINATE_NOTIFY", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_CLOUD_UPDATE_SERVICE_TERMINATE_NOTIFY", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_CLOUD_UPDATE_INTERVAL_DISABLED", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_CLOUD_UPDATE_BYPASS_DOWNLOADER", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_CLOUD_UPDATE_CHECK", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_CLOUD_UPDATE_CHECK_DONE", 5, "%s"},
    {"MID_VX_DOWNLOADER_PLUGIN_SECOND_INSTANCE", 4, "%s"},
    {"MID_VX_SW_UPDATE_MONITOR_PLUGIN_EXECUTION_CONTEXT_LEAK", 3, "%s"},
};

const LoggingMessageEntry g_set6100[] = {
    {"MID_MXRAGENT_I_SG_PARAM_IKE", 5, "%s"},
    {"MID_MXRAGENT_I_IPSEC_CIPHER", 5, "%s"},
    {"MID_MXRAGENT_I_REKEY_STARTED", 5, "%s"},
    {"MID_MXRAGENT_I_REKEY_COMPLETE", 5, "%s"},
    {"MID_MXRAGENT_W_UNKNOWN_IKE_CONFIG_PARAMETER", 4, "%s"},
    {"MID_MXRAGENT_W_MINIMUM_IKE_PARAMETER_NUMBER_REQUIREMENT_NOT_MET", 4, "%s"},
    {"MID_MXRAGENT_W_MAXIMUM_ALLOWED_IKE_PARAMETER_NUMBER_EXCEEDED", 4, "%s"},
    {"MID_MXRAGENT_I_IKE_CONFIG_INFO", 5, "%s"},
    {"MID_MXRAGENT_I_IPSEC_SESSION_REGISTER", 5, "%s"},
    {"MID_MXRAGENT_I_IKE_SA_REQUEST_FAILED", 3, "%s"},
    {"MID_MXRAGENT_I_IKE_REDIRECT", 5, "%s"},
    {"MID_MXRAGENT_I_IKE_DELETED", 5, "%s"},
    {"MID_MXRAGENT_I_IKE_DELETED_DUE_TO_REDIRECT", 5, "%s"},
    {"MID_MXRAGENT_I_IKE_DELETED_BY_GATEWAY", 5, "%s"},
    {"MID_MXRAGENT_E_IKE_INCOMPATIBLE_CLIENT_CERT", 3, "%s"},
    {"MID_MXRAGENT_I_IKE_GRE_IN_USE", 5, "%s"},
    {"MID_MXRAGENT_I_IPSEC_MTU_COMPUTATION", 5, "%s"},
    {"MID_MXRAGENT_I_IPSEC_SA_LOADED", 5, "%s"},
};

// IDs 6200 to 6206. The CERT_PIN_CHECK format has no conversion and needs no argument, while the
// pin failure and success entries take one string each.
const LoggingMessageEntry g_set6200[] = {
    {"MID_MXRCOMMONCRYPT_E_ALGORITHM_NOT_SUPPORTED", 3, "%s"},
    {"MID_MXRCOMMONCRYPT_E_ALGORITHM_NOT_SUPPORTED_BY_CERT_CSP", 3, "%s"},
    {"MID_MXRCOMMONCRYPT_I_SERVER_CERT_ERRORS", 5, "Server certificate validation failed with the following errors: %s"},
    {"MID_MXRCOMMONCRYPT_I_SERVER_CERT_SUCCESS", 5, "%s"},
    {"MID_MXRCOMMONCRYPT_I_CERT_PIN_CHECK", 5, "Performing certificate pin verification."},
    {"MID_MXRCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE", 3, "Certificate pin verification failed. Profile certificate pins not matching any entry in the server certificate chain. Certificate chain public key hashes: %s"},
    {"MID_MXRCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS", 5, "Certificate pin verification successful. Matched certificate information: %s"},
};

// A single ID, 6300. Any ID from 6301 to 6999 gets the fallback.
const LoggingMessageEntry g_set6300[] = {
    {"MID_PHONEHOME_CONFIG_INFO", 5, "%s"},
};

// IDs 7000 to 7007. FATAL, ALERT, CRITICAL and ERR all have severity 3, so getLevel writes every
// one of them as Error. None reaches severity 0, which maps to Fault.
const LoggingMessageEntry g_set7000[] = {
    {"MID_KWL_FATAL", 3, "%s"},
    {"MID_KWL_ALERT", 3, "%s"},
    {"MID_KWL_CRITICAL", 3, "%s"},
    {"MID_KWL_ERR", 3, "%s"},
    {"MID_KWL_WRN", 4, "%s"},
    {"MID_KWL_NOTICE", 5, "%s"},
    {"MID_KWL_INF", 5, "%s"},
    {"MID_KWL_DBG", 5, "%s"},
};
// Each row pairs a set with its first ID and its length. The length comes from std::size, so it
// always matches the array. Set 0 holds IDs 0 to 3, with MID_UNKNOWN at 0. The rows are in
// ascending order of first ID, and GetLogMessage returns the first row whose range holds the ID.
const LoggingMessageSet g_sets[] = {
    {g_set0, 0, std::size(g_set0)},
    {g_set101, 101, std::size(g_set101)},
    {g_set201, 201, std::size(g_set201)},
    {g_set301, 301, std::size(g_set301)},
    {g_set400, 400, std::size(g_set400)},
    {g_set2000, 2000, std::size(g_set2000)},
    {g_set3000, 3000, std::size(g_set3000)},
    {g_set4000, 4000, std::size(g_set4000)},
    {g_set5000, 5000, std::size(g_set5000)},
    {g_set5900, 5900, std::size(g_set5900)},
    {g_set6100, 6100, std::size(g_set6100)},
    {g_set6200, 6200, std::size(g_set6200)},
    {g_set6300, 6300, std::size(g_set6300)},
    {g_set7000, 7000, std::size(g_set7000)},
};

// Returned for every ID outside all ranges. Its severity is 7, so the importance letter decides
// its entry type.
const LoggingMessageEntry g_fallback = {"UNKNOWN", 7, ""};

// N is deduced from the array reference, so the count is always the array's own length, and a
// plain pointer cannot be passed.
template <std::size_t N>
const LoggingMessageEntry* setOf(const LoggingMessageEntry (&entries)[N], unsigned long& count)
{
    count = N;
    return entries;
}

}  // namespace

// Scans the sets in table order. Example with ID 2003: set 0 holds only 4 rows (2003 ≥ 4), IDs 101
// to 400 are all below 2003 but their sets are too short, and set 2000 gives index 3. With ID 150:
// set 101 holds only 3 rows (149 − 101 = 49), 150 is below 201, and the result is the fallback.
const LoggingMessageEntry* CLoggingMessages::GetLogMessage(Logging::MessageID id)
{
    for (const LoggingMessageSet& set : g_sets) {
        // The first test keeps the subtraction from being used for an ID below the set's start.
        // The index is then always less than the set's row count.
        if (id >= set.firstId && id - set.firstId < set.count) return &set.entries[id - set.firstId];
    }
    // Never null: callers always get an entry, with a name, severity and format, to print.
    return &g_fallback;
}

// This is the same object GetLogMessage returns for an unknown ID, so comparing addresses tells an
// unknown ID from a catalogued one.
const LoggingMessageEntry& CLoggingMessages::FallbackEntry() { return g_fallback; }

// Gives the whole set table and sets count to its row count, so callers can walk every range in
// the same order as GetLogMessage.
const LoggingMessageSet* CLoggingMessages::getTables(unsigned long& count)
{
    // The count comes from the array itself, so adding a row to g_sets is enough to publish a new
    // set.
    count = std::size(g_sets);
    return g_sets;
}

// Each accessor returns the first row of one set and stores that set's row count. For example,
// get_message_set_0 stores 4, and get_message_set_301 stores 3.
const LoggingMessageEntry* CLoggingMessages::get_message_set_0(unsigned long& count) { return setOf(g_set0, count); }
const LoggingMessageEntry* CLoggingMessages::get_message_set_101(unsigned long& count) { return setOf(g_set101, count); }
const LoggingMessageEntry* CLoggingMessages::get_message_set_201(unsigned long& count) { return setOf(g_set201, count); }
const LoggingMessageEntry* CLoggingMessages::get_message_set_301(unsigned long& count) { return setOf(g_set301, count); }
const LoggingMessageEntry* CLoggingMessages::get_message_set_400(unsigned long& count) { return setOf(g_set400, count); }
const LoggingMessageEntry* CLoggingMessages::get_message_set_2000(unsigned long& count) { return setOf(g_set2000, count); }
// Stores the length of set 3000. Its rows start at ID 3000, so row k is ID 3000 + k.
const LoggingMessageEntry* CLoggingMessages::get_message_set_3000(unsigned long& count) { return setOf(g_set3000, count); }
const LoggingMessageEntry* CLoggingMessages::get_message_set_4000(unsigned long& count) { return setOf(g_set4000, count); }
const LoggingMessageEntry* CLoggingMessages::get_message_set_5000(unsigned long& count) { return setOf(g_set5000, count); }
// Stores 23, covering IDs 5900 to 5922.
const LoggingMessageEntry* CLoggingMessages::get_message_set_5900(unsigned long& count) { return setOf(g_set5900, count); }
const LoggingMessageEntry* CLoggingMessages::get_message_set_6100(unsigned long& count) { return setOf(g_set6100, count); }
const LoggingMessageEntry* CLoggingMessages::get_message_set_6200(unsigned long& count) { return setOf(g_set6200, count); }
const LoggingMessageEntry* CLoggingMessages::get_message_set_6300(unsigned long& count) { return setOf(g_set6300, count); }
// Stores 8. Row 0 is ID 7000 and row 7 is ID 7007.
const LoggingMessageEntry* CLoggingMessages::get_message_set_7000(unsigned long& count) { return setOf(g_set7000, count); }
