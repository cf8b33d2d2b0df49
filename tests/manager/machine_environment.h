// One machine for a whole manager test program, started in a state folder of its own: the
// engine library connects once per process, so every test of the program shares it.
#pragma once

#include "e2e_support.h"
#include "engine_connection.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace mgr::testing {

class MachineEnvironment : public ::testing::Environment {
public:
    // prefix names the program's temporary folder.
    explicit MachineEnvironment(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        Root = MakeTempFolder(prefix_);
        ASSERT_FALSE(Root.empty());
        Folder = Root + "/state";
        ::setenv("TELLVANE_HOME", Folder.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (Root + "/config").c_str(), 1);
        Host = std::make_unique<e2e::Machine>(Folder);
        ASSERT_TRUE(Host->Start()) << "the machine did not answer";
    }
    void TearDown() override {
        DisconnectEngine();
        if (Host)
            Host->Stop();
        Host.reset();
        std::filesystem::remove_all(Root);
    }

    static inline std::string Root, Folder;
    std::unique_ptr<e2e::Machine> Host;

private:
    std::string prefix_;
};

} // namespace mgr::testing
