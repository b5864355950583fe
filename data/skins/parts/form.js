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
  var name = form.elements['name'];
  if (name.value === '') name.focus();
}
