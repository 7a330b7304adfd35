#pragma once
// The query handlers of one browser's message router: the shell's own handlers and the
// page-query controller's single handler (which only the first browser of the process gets).
// UI thread; the client handler calls it once per browser when it makes that browser's router.
#include "controller/query_handler.h"

void AddShellQueryHandlers(QueryHandlerSet& handlers);
