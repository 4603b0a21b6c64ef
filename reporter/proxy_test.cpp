#include "reporter/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace reporter {
namespace {

TEST(Proxy, UpperCaseFirstAndAnEmptyValueCountsAsUnset) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* proxy;
    const char* noProxy;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{{"HTTPS_PROXY", "http://a:1"}}, "http://a:1", ""},
      {{{"https_proxy", "http://b:2"}}, "http://b:2", ""},
      {{{"HTTPS_PROXY", "http://a:1"}, {"https_proxy", "http://b:2"}}, "http://a:1", ""},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://b:2"}}, "http://b:2", ""},
      {{{"NO_PROXY", "x,y"}, {"no_proxy", "z"}}, "", "x,y"},
      {{{"NO_PROXY", ""}, {"no_proxy", "z"}}, "", "z"},
      // Only the https variables name a proxy for reports.
      {{{"HTTP_PROXY", "http://c:3"}, {"ALL_PROXY", "http://d:4"}}, "", ""},
  };
  for (const Case& c : cases) {
    const ProxySettings settings = proxyFromEnvironment([&c](const char* name) -> const char* {
      const auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(settings.proxy, c.proxy);
    EXPECT_EQ(settings.noProxy, c.noProxy);
  }
}

}  // namespace
}  // namespace reporter
