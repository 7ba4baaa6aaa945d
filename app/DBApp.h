#pragma once

// The one header an application includes to get the whole system: columns and tables, the
// engine with its catalog, command log and operators, and the command front end.
#include "engine/Condition.h"
#include "engine/DBEngine.h"
#include "frontend/Diagnostics.h"
#include "frontend/ParseNodes.h"
#include "frontend/Parserv4.h"
#include "storage/Attribute.h"
#include "storage/Relation.h"
