// The page side of the round-trip benchmark: on "bench_run" it either runs a batch of sequential
// queries or counts the events that follow; each batch ends with the query "done".
let received = 0;
let expected = 0;
let parse = false;

function runQueries(count, request) {
  let left = count;
  const next = () => {
    if (left-- === 0) {
      window.cefQuery({request: 'done'});
      return;
    }
    window.cefQuery({request: request, onSuccess: next, onFailure: next});
  };
  next();
}

app.setMessageCallback('bench_run', function(name, args) {
  if (args[0] === 'queries') {
    runQueries(args[1], args[2]);
  } else {
    received = 0;
    expected = args[1];
    parse = args[0] === 'events-json';
  }
  return true;
});

app.setMessageCallback('tessel_evt', function(name, args) {
  if (parse) JSON.parse(args[1]);
  if (++received === expected) window.cefQuery({request: 'done'});
  return true;
});

window.cefQuery({request: 'ready'});
