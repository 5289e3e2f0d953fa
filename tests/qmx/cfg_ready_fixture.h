// The running and candidate datastores made over the base module and ready for locks: what the
// datastore lock tests start from.

#pragma once

#include <gtest/gtest.h>

#include "cfg.h"
#include "qmx/yang_module_fixture.h"

class CfgReady : public yang_module_fixture::WithGenericRoot {
protected:
    void SetUp() override {
        WithGenericRoot::SetUp();
        const yang_module_fixture::Loaded nc = load_file("riro-vazaduv");
        ASSERT_EQ(nc.res, NO_ERR) << nc.log;
        cfg_init();
        for (qmx_cfg_t id : {QMX_CFGID_RUNNING, QMX_CFGID_CANDIDATE}) {
            ASSERT_EQ(new_template(id), NO_ERR);
            cfg_set_state(id, CFG_ST_READY);
        }
    }
    void TearDown() override {
        cfg_cleanup();
        WithGenericRoot::TearDown();
    }
};
