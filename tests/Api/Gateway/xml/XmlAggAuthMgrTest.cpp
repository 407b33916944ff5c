// Tests of XmlAggAuthMgr: each accessor over a gateway reply, children against descendants,
// exact values, and the empty results of a reader with nothing parsed.
// Mirrors vpn/Api/Gateway/xml/XmlAggAuthMgr.cpp.
// ctest label: gateway
#include "Gateway/xml/XmlAggAuthMgr.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

namespace {

// The reply is built so that each accessor has something to find: a type and version on the root,
// a custom-attr nested inside opaque, three hash-algorithm elements split by an unrelated sibling,
// values two levels deep under config, and a client-cert-request reachable only through wrapper.
const char* const REPLY = R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="auth-request" aggregate-auth-version="2">
  <opaque is-for="sg"><tunnel-group>Corp</tunnel-group><custom-attr><dynamic-split>yes</dynamic-split></custom-attr></opaque>
  <auth id="main"><form><input type="text" name="username" label="Username:"/></form></auth>
  <multiple-client-cert-request cert-store="user">
    <hash-algorithm>sha256</hash-algorithm>
    <other>ignored</other>
    <hash-algorithm>sha384</hash-algorithm>
    <hash-algorithm>sha512</hash-algorithm>
  </multiple-client-cert-request>
  <config><deep><csport>8443</csport><scep>Enabled</scep><enrollnow/></deep></config>
  <wrapper><client-cert-request/><session-token>tok-1</session-token><session-id>id-1</session-id></wrapper>
  <scoutra-token></scoutra-token>
</config-auth>
)";

}  // namespace

TEST(XmlAggAuthMgr, ReadsEveryAccessor)
{
    // rc starts at -1, so the assertion below shows that the constructor wrote 0 and did not just
    // leave a value that happens to match.
    long rc = -1;
    const XmlAggAuthMgr reply(rc, REPLY, false);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(reply.getDocType(), "auth-request");
    EXPECT_EQ(reply.getAggAuthVersion(), "2");
    // ASSERT rather than EXPECT, since the next line dereferences the pointer and a null would
    // crash the test binary instead of failing the test.
    ASSERT_NE(reply.getAuthPart(), nullptr);
    EXPECT_EQ(reply.getAuthPart()->getAttribute("id"), "main");
    ASSERT_NE(reply.getConfigPart(), nullptr);
    ASSERT_NE(reply.getCustomPart(), nullptr);
    EXPECT_EQ(reply.getCustomPart()->getDescendantValue("dynamic-split"), "yes");
    EXPECT_TRUE(reply.isMultiCertAuthRequired());
    EXPECT_EQ(reply.getMultiCertStore(), "user");
    // Document order is kept and the "other" sibling is dropped, so only hash-algorithm elements
    // are collected: three entries, not four.
    EXPECT_EQ(reply.getMultiCertHashAlgorithm(), (std::list<std::string>{"sha256", "sha384", "sha512"}));
    // "client-cert-request" below the root's children does not count; descendants do.
    EXPECT_FALSE(reply.isCertRequired());
    EXPECT_FALSE(reply.isCriticalErrorReceived());
    EXPECT_FALSE(reply.isSCEPEnabled());  // "Enabled" is not "enabled"
    // enrollnow is an empty element two levels down under config/deep, and its presence alone sets
    // the flag.
    EXPECT_TRUE(reply.isEnrollNowEnabled());
    EXPECT_FALSE(reply.isNoPkgPresent());
    EXPECT_EQ(reply.getCSPort(), "8443");
    EXPECT_FALSE(reply.isScoutraRequired());  // present but empty
    EXPECT_EQ(reply.getSessionToken(), "tok-1");
    // Both values sit inside wrapper, so these lookups reach descendants too.
    EXPECT_EQ(reply.getSessionId(), "id-1");
}

TEST(XmlAggAuthMgr, FlagsFromChildrenAndExactValues)
{
    long rc = -1;
    // Each flag's trigger sits where it counts: client-cert-request and error are direct children
    // of the root, the rest are one level down under a, and scep holds the lowercase "enabled".
    const XmlAggAuthMgr reply(rc,
                              "<config-auth type=\"complete\"><client-cert-request/><error>x</error>"
                              "<a><scep>enabled</scep><nopkg/><scoutra-token>s</scoutra-token></a></config-auth>",
                              false);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(reply.isCertRequired());
    EXPECT_TRUE(reply.isCriticalErrorReceived());
    EXPECT_TRUE(reply.isSCEPEnabled());
    EXPECT_TRUE(reply.isNoPkgPresent());
    EXPECT_TRUE(reply.isScoutraRequired());
    // There is no multiple-client-cert-request element, so the multi-cert accessors give false, an
    // empty list and an empty store.
    EXPECT_FALSE(reply.isMultiCertAuthRequired());
    EXPECT_TRUE(reply.getMultiCertHashAlgorithm().empty());
    EXPECT_EQ(reply.getMultiCertStore(), "");
    EXPECT_EQ(reply.getCustomPart(), nullptr);
    // The root has no aggregate-auth-version attribute, so the version comes back empty.
    EXPECT_EQ(reply.getAggAuthVersion(), "");
}

TEST(XmlAggAuthMgr, NothingParsedGivesEmptyResults)
{
    // A default-constructed reader has parsed nothing, and every accessor must still answer with
    // an empty string, false or null instead of failing.
    const XmlAggAuthMgr reply;
    EXPECT_EQ(reply.getDocType(), "");
    EXPECT_EQ(reply.getAggAuthVersion(), "");
    EXPECT_EQ(reply.getAuthPart(), nullptr);
    EXPECT_EQ(reply.getConfigPart(), nullptr);
    EXPECT_EQ(reply.getCustomPart(), nullptr);
    EXPECT_FALSE(reply.isCertRequired());
    EXPECT_FALSE(reply.isSCEPEnabled());
    EXPECT_FALSE(reply.isScoutraRequired());
    EXPECT_EQ(reply.getSessionToken(), "");
    EXPECT_TRUE(reply.getMultiCertHashAlgorithm().empty());

    // rc starts at 0, the success value, so EXPECT_NE shows that the constructor reported the
    // unclosed element as a failure.
    long rc = 0;
    const XmlAggAuthMgr broken(rc, "<config-auth type=\"complete\"><unclosed>", false);
    EXPECT_NE(rc, 0);
}
