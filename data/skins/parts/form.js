// Checks the form before it is sent: the program takes an empty or unreadable number as 0, so the
// page is the place to catch it. messages: field name -> text shown under an invalid field;
// ranges: number field name -> [lowest, highest].
function CheckedForm(messages, ranges) {
  var form = document.getElementById('form');
  function show(input, text) {
    var field = input.closest('.field');
    var error = field.querySelector('.error');
    field.classList.toggle('invalid', !!text);
    if (error) { error.textContent = text || ''; error.hidden = !text; }
  }
  function valid(name, value) {
    var range = ranges[name];
    if (!range) return value.trim() !== '';
    if (!/^\s*\d+\s*$/.test(value)) return false;
    var n = parseInt(value, 10);
    return n >= range[0] && n <= range[1];
  }
  form.addEventListener('submit', function (e) {
    var first = null;
    Object.keys(messages).forEach(function (name) {
      var input = form.elements[name];
      var ok = valid(name, input.value);
      show(input, ok ? '' : messages[name]);
      if (!ok && !first) first = input;
    });
    if (first) {
      e.preventDefault();
      first.focus();
      // A refused "New unit" must not turn the next plain save into one.
      if (form.elements['then']) form.elements['then'].value = '';
    }
  });
  form.addEventListener('input', function (e) {
    var field = e.target.closest('.field');
    if (field && field.classList.contains('invalid')) show(e.target, '');
  });
  // The ways out of an editor (its Back and Edit links, Escape, the window's close) send the form
  // with the way in "then", and the program asks about changes before they are dropped. The
  // page's checks are left to the program on the way out: a page that refused to let the user
  // go would trap them.
  var ways = ['action_back', 'action_edit_unit', 'action_back_unit', 'action_quit'];
  function leave(target) {
    var then = form.elements['then'];
    if (ways.indexOf(target) < 0) return;
    if (!then) { location.href = target; return; }
    then.value = target;
    form.submit();
    // The form's fields were taken as it was sent: a Save after "Stay" is a plain save again.
    then.value = '';
  }
  Array.prototype.forEach.call(document.querySelectorAll('a[data-leave]'), function (a) {
    a.addEventListener('click', function (e) { e.preventDefault(); leave(a.getAttribute('href')); });
  });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && form.getAttribute('data-back')) {
      e.preventDefault();
      leave(form.getAttribute('data-back'));
    }
  });
  // The unit list's Enter and Escape, and the window's close, come from other frames.
  window.addEventListener('message', function (e) {
    if (e.data && typeof e.data.quibrelLeave === 'string') leave(e.data.quibrelLeave);
  });
  parent.postMessage('quibrel-guard', '*');
  var name = form.elements['name'];
  if (name.value === '') name.focus();
}
