// Sample configuration page: a title bar that asks the native side to move, minimise,
// maximise and close the window, the list of attached gamepads and the page events.
(function () {
  'use strict';

  function query(request, onSuccess) {
    if (typeof window.cefQuery !== 'function')
      return;
    window.cefQuery({
      request: typeof request === 'string' ? request : JSON.stringify(request),
      persistent: false,
      onSuccess: onSuccess || function () {},
      onFailure: function (code, message) { log('failure ' + code + ': ' + message); }
    });
  }

  function log(text) {
    var list = document.getElementById('log');
    var item = document.createElement('li');
    item.textContent = text;
    list.insertBefore(item, list.firstChild);
    while (list.children.length > 20)
      list.removeChild(list.lastChild);
  }

  function showDevices(text) {
    var list = document.getElementById('devices');
    list.innerHTML = '';
    var devices = [];
    try { devices = JSON.parse(text); } catch (e) { devices = []; }
    if (!Array.isArray(devices))
      devices = devices && typeof devices === 'object' ? Object.keys(devices).map(function (k) { return devices[k]; }) : [];
    if (devices.length === 0) {
      var empty = document.createElement('li');
      empty.className = 'empty';
      empty.textContent = 'No gamepad attached';
      list.appendChild(empty);
      return;
    }
    devices.forEach(function (device) {
      var item = document.createElement('li');
      item.textContent = typeof device === 'object'
        ? (device.DeviceID || '?') + ' ' + (device.Version || '') + ' ' + (device.SN || '')
        : String(device);
      list.appendChild(item);
    });
  }

  function refreshDevices() {
    query({ funcname: 'getDevicesList' }, showDevices);
  }

  // Dragging the title bar moves the window by the pointer's offsets.
  var drag = null;
  var bar = document.getElementById('titlebar');
  bar.addEventListener('mousedown', function (event) {
    if (event.target.tagName === 'BUTTON')
      return;
    drag = { x: event.screenX, y: event.screenY };
  });
  window.addEventListener('mousemove', function (event) {
    if (!drag)
      return;
    var dx = event.screenX - drag.x;
    var dy = event.screenY - drag.y;
    if (dx === 0 && dy === 0)
      return;
    drag = { x: event.screenX, y: event.screenY };
    query('moveWindow:' + dx + ',' + dy + ',' + window.outerWidth + ',' + window.outerHeight);
  });
  window.addEventListener('mouseup', function () { drag = null; });

  var maximised = false;
  document.getElementById('minimise').onclick = function () {
    query('{"funcname":"minisizeWindow"}');
  };
  document.getElementById('maximise').onclick = function () {
    query(maximised ? '{"funcname":"restoreWindow"}' : '{"funcname":"maxsizeWindow"}');
    maximised = !maximised;
  };
  document.getElementById('close').onclick = function () {
    query({ funcname: 'closeApp' });
  };
  document.getElementById('refresh').onclick = refreshDevices;

  if (typeof window.setMessageCallback === 'function') {
    window.setMessageCallback('devicesChanged', function (args) {
      document.getElementById('change').textContent = String(args[0]);
      log('devicesChanged ' + args[0]);
      refreshDevices();
      return true;
    });
    window.setMessageCallback('onDeviceData', function (args) {
      document.getElementById('report').textContent = String(args[0]);
      return true;
    });
    window.setMessageCallback('onProcessChanged', function (args) {
      log('onProcessChanged ' + args[0] + ' ' + args[1]);
      return true;
    });
  }

  // The helpers the page's other sections use.
  window.varnok = { query: query, log: log, refreshDevices: refreshDevices };

  refreshDevices();
})();
