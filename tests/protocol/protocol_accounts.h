// Accounts of the protocol tests on the test run's ejabberd: an owner, a friend on the owner's
// roster with mutual subscription, and a stranger, under names of the test's own (so that no
// other test's session shares them).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/server/test_server.h"

namespace protocol_test {

struct Accounts {
  std::string owner, friend_, stranger;  // bare JIDs
  std::string password;                  // the same for all three
};

// Registers (again) PREFIXowner, PREFIXfriend and PREFIXstranger; adds the mutual roster items.
// Each test takes a prefix of its own: CTest runs tests side by side, and registering an account
// again ends the sessions another test has open on it.
inline Accounts MakeAccounts(const norvo_test::TestServer& s, const std::string& prefix) {
  Accounts a;
  a.password = "pw-" + prefix;
  const std::string& d = s.domain;
  for (const char* role : {"owner", "friend", "stranger"}) {
    const std::string node = prefix + role;
    s.RunCtl("unregister " + node + " " + d);
    EXPECT_EQ(s.RunCtl("register " + node + " " + d + " " + a.password), 0) << node;
  }
  a.owner = prefix + "owner@" + d;
  a.friend_ = prefix + "friend@" + d;
  a.stranger = prefix + "stranger@" + d;
  EXPECT_EQ(s.RunCtl("add_rosteritem " + prefix + "owner " + d + " " + prefix + "friend " + d +
                     " Friend Friends both"),
            0);
  EXPECT_EQ(s.RunCtl("add_rosteritem " + prefix + "friend " + d + " " + prefix + "owner " + d +
                     " Owner Friends both"),
            0);
  return a;
}

}  // namespace protocol_test
