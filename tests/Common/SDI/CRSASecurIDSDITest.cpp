// Tests of the software-token interface without a token library: every code request fails
// with the library's absence and no code is ever handed out. Part of tests/Common/SDI.
// ctest label: gateway
#include "SDI/CRSASecurIDSDI.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ResultCodes.h"

TEST(CRSASecurIDSDI, WithoutATokenLibraryNoCodeIsMade)
{
    long rc = -1;
    CRSASecurIDSDI rsa(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(rsa.IsTokenSoftwareAvailable());
    EXPECT_EQ(rsa.GenerateCodes("1234", false), RSASECURIDSDI_ERROR_DLL_UNAVAILABLE);
    EXPECT_EQ(rsa.GenerateCodes("1234", true), RSASECURIDSDI_ERROR_DLL_UNAVAILABLE);
    for (const bool passcode : {true, false}) {
        std::string code = "left over";
        EXPECT_EQ(rsa.GetCode(passcode, code), 0);
        EXPECT_EQ(code, "");
    }
    rsa.RequestCancel();
    rsa.ResetRequestCancel();
    EXPECT_LE(std::labs(static_cast<long>(rsa.getTokenTime() - std::time(nullptr))), 1L);
}
