// The form-control tests' fixture: the control tests' documents with the form controls' classes
// registered.
#pragma once

#include "control_test_support.h"
#include "forms_startup.h"

namespace zendra::test {

class FormControlTest : public ControlTest {
protected:
    static void SetUpTestSuite() { ZendraFormsStartup(); }
};

} // namespace zendra::test
