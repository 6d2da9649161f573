#include "ui/toast.h"

#include <iostream>

// Placeholder until the toast lands: a log line.
void Toast_show(engine::Game&, const std::string& text) { std::cerr << "Toast: " << text << "\n"; }
