#include "StructuralAnalysis.h"
