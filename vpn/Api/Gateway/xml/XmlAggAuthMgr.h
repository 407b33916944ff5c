// XmlAggAuthMgr: the parsed aggregate-auth reply of the secure gateway, read through one
// accessor per element or attribute the client uses. Part of vpn/Api/Gateway/xml.
#pragma once

#include <list>
#include <string>

#include "Xml/XmlHierarchicalMgr.h"

// A reply tree for the processing of one reply; built on one thread. No accessor logs: a missing
// element or attribute gives empty text, null, false or an empty list, also when nothing was
// parsed. "Child" is a direct child of the root, "descendant" the first match at any depth.
class XmlAggAuthMgr : public XmlHierarchicalMgr
{
public:
    XmlAggAuthMgr() = default;
    // Parses xmlText (the text, never a path) at once; result receives the parser's code.
    XmlAggAuthMgr(long& result, const std::string& xmlText, bool flag);
    ~XmlAggAuthMgr() override = default;

    std::string getDocType() const;
    std::string getAggAuthVersion() const;
    XmlHierarchicalElement* getAuthPart() const;
    XmlHierarchicalElement* getConfigPart() const;
    // The "custom-attr" inside the descendant "opaque", or null.
    XmlHierarchicalElement* getCustomPart() const;
    bool isCertRequired() const;
    bool isMultiCertAuthRequired() const;
    std::string getMultiCertStore() const;
    std::list<std::string> getMultiCertHashAlgorithm() const;
    bool isCriticalErrorReceived() const;
    bool isSCEPEnabled() const;
    bool isEnrollNowEnabled() const;
    bool isNoPkgPresent() const;
    std::string getCSPort() const;
    bool isScoutraRequired() const;
    std::string getSessionToken() const;
    std::string getSessionId() const;
};
