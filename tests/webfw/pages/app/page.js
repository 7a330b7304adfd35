// Drives the checks of the end-to-end test; every finding goes back as a "report:" query.
function report(key, value) {
  window.cefQuery({request: 'report:' + key + '=' + value});
}

function thrown(call) {
  try {
    call();
    return 'no exception';
  } catch (e) {
    return e.message;
  }
}

report('app', typeof app + ',' + typeof app.sendMessage + ',' + typeof app.setMessageCallback);
report('reserved', thrown(() => app.sendMessage('cefQueryMsg', [1, 2])));
report('badargs', thrown(() => app.setMessageCallback('x', 5)));

app.setMessageCallback('tessel_evt', function(name, args) {
  report('event', name + '|' + args.length + '|' + args[0] + '|' + args[1]);
  report('removed', app.removeMessageCallback('tessel_evt') + ',' + app.removeMessageCallback('tessel_evt'));
  return true;
});

window.addEventListener('message', (e) => report('foreign', e.data));

window.cefQuery({
  request: 'echo:abc\u00e9',
  onSuccess: (response) => report('echo', response),
  onFailure: (code, message) => report('echo', 'failure ' + code + ' ' + message),
});
window.cefQuery({
  request: 'fail:',
  onSuccess: (response) => report('fail', 'success ' + response),
  onFailure: (code, message) => report('fail', code + ' ' + message),
});
// Never answered: it must be cancelled when this document goes away.
window.cefQuery({request: 'hold'});
app.setMessageCallback('go_next', function() {
  location.href = 'second.html';
  return true;
});
window.cefQuery({request: 'ready'});
app.sendMessage('page.custom', [1, 'two', [true]]);
// The focus notice leaves before this report, so the UI process has it when the report arrives.
document.getElementById('field').focus();
report('focused', document.activeElement.id);
