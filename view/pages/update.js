// The page section for check for updates: the native side asks the update service and opens
// its own update dialog when something newer exists.
(function () {
  'use strict';

  var section = document.getElementById('update-section');
  if (!section || !window.varnok)
    return;

  var heading = document.createElement('h2');
  heading.textContent = 'Updates';
  var button = document.createElement('button');
  button.id = 'check-update';
  button.textContent = 'Check for updates';
  var state = document.createElement('div');
  state.id = 'update-state';
  state.textContent = 'Not checked yet';

  button.addEventListener('click', function () {
    state.textContent = 'Checking...';
    window.varnok.query({ funcname: 'checkUpdate' }, function (text) {
      state.textContent = text;
      window.varnok.log(text);
    });
  });

  section.appendChild(heading);
  section.appendChild(button);
  section.appendChild(state);
})();
