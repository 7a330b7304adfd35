// The page side of the round-trip benchmark through the layer: on "bench_run" it runs a batch of
// sequential queries or a burst (runner.js), counts the events that follow, or sends an array of
// numbers; each batch ends with the query "done".
let received = 0;
let expected = 0;
let parse = false;
const numbers = {};

app.setMessageCallback('bench_run', function(name, args) {
  if (args[0] === 'queries') {
    runQueries(args[1], args[2]);
  } else if (args[0] === 'burst') {
    runBurst(args[1], args[2]);
  } else if (args[0] === 'numbers') {
    const count = args[1];
    if (!numbers[count]) numbers[count] = Array.from({length: count}, (_, i) => i);
    app.sendMessage('bench_numbers', numbers[count]);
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
