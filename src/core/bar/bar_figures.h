#pragma once

#include "core/figures/figure_text.h"
#include "core/figures/figures.h"

// The figures a status bar shows are the store's one snapshot (Figures); the
// rules by which they read are in figure_text.h.
namespace zarnivel {

using BarFigures = Figures;

}  // namespace zarnivel
