#include "shell/shell_query_handlers.h"

void AddShellQueryHandlers(QueryHandlerSet& handlers) { CreateMessageHandlers(handlers); }
