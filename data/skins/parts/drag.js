// A press on the bar (not on its buttons) asks the program to move the borderless window.
document.getElementById('bar').addEventListener('mousedown', function (e) {
  if (e.button !== 0 || e.target.closest('a')) return;
  e.preventDefault();
  location.href = 'action_index-0';
});
