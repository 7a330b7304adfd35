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

// Each foreign frame posts one line, "<kind>:<what it saw>".
window.addEventListener('message', (e) => {
  const at = e.data.indexOf(':');
  report('foreign-' + e.data.slice(0, at), e.data.slice(at + 1));
});

// The application's own files load like those of any same-origin page.
fetch('data.json', {mode: 'same-origin'})
    .then((response) => response.json())
    .then((data) => report('fetch', data.value), (error) => report('fetch', 'error ' + error));
const xhr = new XMLHttpRequest();
xhr.onload = () => report('xhr', xhr.status + ' ' + JSON.parse(xhr.responseText).value);
xhr.onerror = () => report('xhr', 'error');
xhr.open('GET', 'data.json');
xhr.send();

// Text crosses the process boundary whole: a NUL stays, a lone surrogate becomes U+FFFD.
function codes(text) {
  return Array.from(text, (c) => c.charCodeAt(0)).join(' ');
}
window.cefQuery({
  request: 'echo:a\uD800b\u0000c',
  onSuccess: (response) => report('text', codes(response)),
  onFailure: (code, message) => report('text', 'failure ' + code + ' ' + message),
});
app.sendMessage('page.text', ['a\uD800b', 'nul\0tail']);

// Messages beyond the bounds are refused at once, and the web process lives on.
const huge = [];
huge.length = 2147483647;
const larger = [];
larger.length = 4294967295;
report('bounds', thrown(() => app.sendMessage('huge', new Array(10001).fill(0))) + ',' +
    thrown(() => app.sendMessage('huge', huge)) + ',' + thrown(() => app.sendMessage('huge', larger)) + ',' +
    thrown(() => app.sendMessage('page.big', new Array(10000).fill(1))));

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
// Queries of one script turn: each gets its own answer, in the order the handler gave them (the
// worker's echo comes last), and the one cancelled in the same turn gets none.
(function() {
  const order = [];
  const ask = (request, tag) => window.cefQuery({
    request: request,
    onSuccess: (response) => note(tag + '=' + response),
    onFailure: (code) => note(tag + '=' + code),
  });
  const note = (entry) => {
    order.push(entry);
    if (order.length === 5) report('turn', order.join(','));
  };
  ask('echo:21', 'a');
  ask('fail:', 'b');
  const waiting = ask('wait', 'cancelled');
  ask('turn:x', 'c');
  window.cefQueryCancel(waiting);
  ask('unknown', 'd');
  ask('turn:y', 'e');
})();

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
