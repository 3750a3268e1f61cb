// Shared by the page windows (popup.html, macro.html): page requests and closing.
(function () {
  'use strict';

  function query(request, onSuccess) {
    if (typeof window.cefQuery !== 'function')
      return;
    window.cefQuery({
      request: JSON.stringify(request),
      persistent: false,
      onSuccess: onSuccess || function () {},
      onFailure: function () {}
    });
  }

  window.varnokWindow = { query: query };
  document.getElementById('close').onclick = function () {
    query({ funcname: 'closeView' });
  };
})();
