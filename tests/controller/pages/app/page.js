// Talks to the program's page-query handler the way the web application does; every finding
// goes to the test program as an "e2e.report" message.
function report(key, value) {
  app.sendMessage('e2e.report', [key, String(value)]);
}

app.setMessageCallback('tessel_evt', function(name, args) {
  report('event', name + '|' + args.length + '|' + args[0] + '|' + args[1]);
  return true;
});

function ask(key, request) {
  window.cefQuery({
    request: request,
    onSuccess: (response) => report(key, 'success ' + response),
    onFailure: (code, message) => report(key, 'failure ' + code + ' ' + message),
  });
}

ask('echo', 'tesselTestab\u00e9\u{1F600}');
ask('database', 'sqlite_cmd:0:');
ask('unknown', 'no such command');
