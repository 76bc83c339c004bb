// Shared failure forms.
#include <gtest/gtest.h>

#include <string>

#include <vexo/error.h>
#include <vexo/matrix.h>

TEST(PreconditionError, CarriesExpressionFunctionAndFile) {
    try {
        throw vexo::precondition_error("m==n", "gaussSeidel", "sparsematrix");
    } catch (std::logic_error const& e) {
        auto const& p = dynamic_cast<vexo::precondition_error const&>(e);
        EXPECT_STREQ(p.expression(), "m==n");
        EXPECT_STREQ(p.function(), "gaussSeidel");
        EXPECT_STREQ(p.file(), "sparsematrix");
        std::string w = e.what();
        for (const char* part : {"m==n", "gaussSeidel", "sparsematrix"})
            EXPECT_NE(w.find(part), std::string::npos) << w;
    }
}

#ifndef NDEBUG
TEST(IndexAssertDeathTest, ActiveWithoutNDEBUG) {
    vexo::Matrix a(2, 2);
    EXPECT_DEATH((void)a(2, 0), "index out of range");
    EXPECT_DEATH((void)a[4], "index out of range");
}
#endif
