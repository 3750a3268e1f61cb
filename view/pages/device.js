// The page section for gamepad properties, memory and input settings.
(function () {
  'use strict';

  var devices = [];

  function byId(id) { return document.getElementById(id); }

  function status(text) {
    byId('device-status').textContent = text;
    window.varnok.log(text);
  }

  function ask(request, onSuccess) {
    window.varnok.query(request, onSuccess);
  }

  function current() {
    return devices[byId('device-select').selectedIndex] || null;
  }

  // The keys every device command names the gamepad by.
  function deviceRequest(funcname, more) {
    var device = current();
    if (!device) {
      status('No gamepad selected');
      return null;
    }
    var request = { funcname: funcname, HardwareID: device.HardwareID, DevicePath: device.DevicePath };
    Object.keys(more || {}).forEach(function (key) { request[key] = more[key]; });
    return request;
  }

  function showDevice() {
    var device = current();
    byId('device-id').textContent = device ? device.DeviceID : '';
    byId('device-version').textContent = device ? device.Version : '';
    byId('device-sn').textContent = device ? device.SN : '';
    byId('device-mask').textContent = device ? device.MASK : '';
  }

  function listDevices() {
    ask({ funcname: 'getDevicesList' }, function (text) {
      var selected = current();
      try { devices = JSON.parse(text); } catch (e) { devices = []; }
      if (!Array.isArray(devices))
        devices = [];
      var select = byId('device-select');
      select.innerHTML = '';
      devices.forEach(function (device, index) {
        var option = document.createElement('option');
        option.textContent = device.DeviceID + ' (' + device.HardwareID + ')';
        select.appendChild(option);
        if (selected && device.HardwareID === selected.HardwareID && device.DevicePath === selected.DevicePath)
          select.selectedIndex = index;
      });
      showDevice();
    });
  }

  function send(request, resultId) {
    if (!request)
      return;
    ask(request, function (text) {
      if (resultId)
        byId(resultId).textContent = text === '' ? '(nothing)' : text;
      status(request.funcname + ': ' + (text === '' ? '(nothing)' : text));
    });
  }

  byId('device-select').onchange = showDevice;
  byId('device-list').onclick = listDevices;
  byId('device-init').onclick = function () { send(deviceRequest('initJY')); };

  byId('prop-read').onclick = function () {
    send(deviceRequest('readDevicesProp', { PARAMID: byId('prop-id').value, PARAMSIZE: byId('prop-size').value }),
         'prop-result');
  };
  byId('prop-write').onclick = function () {
    send(deviceRequest('writeDevicesProp', {
      PARAMID: byId('prop-id').value,
      PARAMSIZE: byId('prop-size').value,
      PARAMDATA: byId('prop-data').value
    }), 'prop-result');
  };
  byId('mem-read').onclick = function () {
    send(deviceRequest('readByAddr', { PARAMADDRESS: byId('mem-address').value, PARAMSIZE: byId('mem-size').value }),
         'mem-result');
  };
  byId('mem-write').onclick = function () {
    send(deviceRequest('writeByAddr', {
      PARAMADDRESS: byId('mem-address').value,
      PARAMSIZE: byId('mem-size').value,
      PARAMDATA: byId('mem-data').value
    }), 'mem-result');
  };

  byId('mouse-speed-set').onclick = function () {
    send({ funcname: 'modifyMouseSpeed', speednum: Number(byId('mouse-speed').value) });
  };
  byId('wheel-lines-set').onclick = function () {
    send({ funcname: 'modifyMouseScrollLines', linenum: Number(byId('wheel-lines').value) });
  };
  byId('double-click-set').onclick = function () {
    send({ funcname: 'modifyMouseDoubleClick', position: Number(byId('double-click').value) });
  };
  byId('ime-set').onclick = function () { send({ funcname: 'setIME' }); };

  // Follow the gamepad list of the section above.
  var refresh = byId('refresh');
  if (refresh)
    refresh.addEventListener('click', listDevices);
  listDevices();
})();
