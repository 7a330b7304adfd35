/*
 * Adds the prompt answer handler, then the controller's message handlers.
 */
#include "shell/shell_query_handlers.h"

#include "shell/sample_tests.h"

void AddShellQueryHandlers(QueryHandlerSet& handlers) {
    handlers.insert(std::make_unique<PromptQueryHandler>());
    CreateMessageHandlers(handlers);
}
