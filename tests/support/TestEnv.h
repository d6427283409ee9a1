#pragma once

#include <QString>

namespace testenv {

// The temporary folder that stands in for the user's home during this test process.
QString home();

} // namespace testenv
