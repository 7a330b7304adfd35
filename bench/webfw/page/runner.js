// The query loops of the round-trip benchmark, shared by the page through the layer and the
// bare WebKitGTK page: each batch ends with the query "done".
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

// All queries in flight at once.
function runBurst(count, request) {
  let left = count;
  const answered = () => {
    if (--left === 0) window.cefQuery({request: 'done'});
  };
  for (let i = 0; i < count; ++i) window.cefQuery({request: request, onSuccess: answered, onFailure: answered});
}
