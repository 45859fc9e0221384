// The window "main": its settings, its built-in page and the calls the page makes.
#pragma once

#include "shell/app.h"
#include "util/result.h"

namespace ombrax {

// Creates the window "main", visible and focused, loading the start page; closing it hides it.
// The page's calls go through the command table. Main thread, once.
Status open_main_window(App& app);

}  // namespace ombrax
