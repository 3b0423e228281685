#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

// The case tables are structs with a `name`; these let GoogleTest show that
// name, in test names and in failure messages, instead of the raw bytes of
// the case. They sit in the unnamed namespace, as the tables do, so that
// argument-dependent lookup finds them and nothing else does.
namespace {

template <typename Case>
concept NamedCase = std::convertible_to<decltype(Case::name), const char*>;

template <NamedCase Case>
std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}

struct CaseName {
    template <NamedCase Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& case_info) const
    {
        return case_info.param.name;
    }
};

} // namespace
