#pragma once

#include "TestPaths.h"
#include "support/EngineTestUtils.h"

#include <QString>

namespace engine_test {

// Installs the stand-in core (tests/helpers/fake_core.cpp) as the user's xray, behaving as
// `mode` says. Only units that start programs include TestPaths.h, hence a header.
inline void use_fake_core(const QString &mode)
{
    install_user_xray(QString("#!/bin/sh\nexec '%1' %2 \"$@\"\n").arg(FAKE_CORE_PATH, mode));
}

} // namespace engine_test
