// Behaviour switches of the replica: a page's query parameters, else the server's control
// document. A new control document also forgets what the pages remembered.
const replica = (() => {
  let control = {};
  try {
    const request = new XMLHttpRequest();
    request.open('GET', '/__control', false);
    request.send();
    control = JSON.parse(request.responseText || '{}');
  } catch (e) {}
  const query = new URLSearchParams(location.search);
  const generation = String(control.generation || 0);
  if (localStorage.getItem('replicaGeneration') !== generation) {
    localStorage.setItem('replicaGeneration', generation);
    localStorage.removeItem('bankPromptMuted');
    if (control.company) localStorage.setItem('company', control.company);
    else localStorage.removeItem('company');
  }
  const option = (name) => (query.has(name) ? query.get(name) : control[name] == null ? null : String(control[name]));
  const later = (fn) => setTimeout(fn, Number(option('slow_ms') || 0));
  return { option, later };
})();
