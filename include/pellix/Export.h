// Symbols of the library's own types are exported; everything else stays inside.
#pragma once
#define PELLIX_API __attribute__((visibility("default")))
