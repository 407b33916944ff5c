// Tests of CTranslateFromMap: single keys, and ranges that stop at the first key without a value.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CTranslateFromMap.h"

#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <string>

#include "Certificates/CBitmapData.h"
#include "TestSupport.h"

TEST(CTranslateFromMap, TranslatesUntilTheFirstKeyWithoutAValue)
{
    const CTranslateFromMap<unsigned int, std::string> table({{0x1, "one"}, {0x4, "four"}});
    std::string value = "kept";
    EXPECT_EQ(table.Translate(0x2, value), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(table.Translate(0x4, value), 0);
    EXPECT_EQ(value, "four");

    vxtest::ScopedLogCapture capture;
    const CBitmapData<unsigned int> bits(0x1 | 0x2 | 0x4);
    std::list<std::string> texts;
    auto output = std::back_inserter(texts);
    EXPECT_EQ(table.Translate(bits.begin(), bits.end(), output), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(texts, (std::list<std::string>{"one"}));
    EXPECT_TRUE(capture.Contains("CTranslateFromMap::Translate"));
}
