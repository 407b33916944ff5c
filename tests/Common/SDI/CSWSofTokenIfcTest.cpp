// Tests of the second software-token interface, which is never available. Part of
// tests/Common/SDI.
// ctest label: gateway
#include "SDI/CSWSofTokenIfc.h"

#include <gtest/gtest.h>

#include "ResultCodes.h"

TEST(CSWSofTokenIfc, IsNeverAvailableAndMakesNoPasscode)
{
    long rc = -1;
    CSWSofTokenIfc token(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(token.IsTokenSoftwareAvailable());
    std::string passcode = "unchanged";
    EXPECT_EQ(token.GeneratePasscode("1234", "challenge", passcode), SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(passcode, "unchanged");
}
