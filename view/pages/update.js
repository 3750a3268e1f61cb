// The page section for check for updates: the native side asks the update service and opens
// its own update dialog when something newer exists. New pages are copied over these files
// while they are shown, so the section offers a reload to show them; a staged client update
// goes to the updater when Varnok quits.
(function () {
  'use strict';

  // The sample update package of scripts/run.sh carries its own text here.
  var pagesOrigin = 'as built';

  var section = document.getElementById('update-section');
  if (!section || !window.varnok)
    return;

  var heading = document.createElement('h2');
  heading.textContent = 'Updates';
  var button = document.createElement('button');
  button.id = 'check-update';
  button.textContent = 'Check for updates';
  var reload = document.createElement('button');
  reload.id = 'reload-pages';
  reload.textContent = 'Reload pages';
  var quit = document.createElement('button');
  quit.id = 'quit-varnok';
  quit.textContent = 'Quit Varnok';
  var origin = document.createElement('div');
  origin.id = 'pages-origin';
  origin.textContent = 'Pages: ' + pagesOrigin;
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
  reload.addEventListener('click', function () {
    window.location.reload();
  });
  quit.addEventListener('click', function () {
    window.varnok.query({ funcname: 'closeClient' });
  });

  section.appendChild(heading);
  section.appendChild(button);
  section.appendChild(document.createTextNode(' '));
  section.appendChild(reload);
  section.appendChild(document.createTextNode(' '));
  section.appendChild(quit);
  section.appendChild(origin);
  section.appendChild(state);
})();
