/*
 * Holds JavaScript helpers as text, to be placed ahead of the statements that use them. The pieces
 * only declare constants, so nothing on the page is read or clicked until a script calls one. The
 * drawer and bank pieces call visible, onScreen or textOf, so the prelude has to be in the same
 * function body. Putting one piece in twice is a syntax error, because a const cannot be declared
 * again in one scope. The drawer search falls back to the whole document when no container is
 * found, so its result is not proof that the drawer is open; drawerPresent answers that.
 */
#pragma once
// Page scripts of the flows. Each is a function body run by SearchScope::run_script; the prelude
// gives the visibility rules and the synthetic clicks that the tax site's components answer to.
#include <string>

namespace vantora::tax_site::flows::scripts {

// An element below the fold still counts as visible; onScreen also wants its top edge inside the
// window. With a window 800 high, a box at top 900 is visible but not onScreen. userClick aims at
// the centre, except that 'checkbox' stays near the left edge: 10 px in for a label 200 wide, 6 px
// for one 12 wide. The 'events' variant sends synthetic events alone, while the others also call
// the element's own click(). The returned true says the events were sent, not that the page
// reacted.
inline const std::string PRELUDE = R"JS(
const viewportHeight = () => window.innerHeight || document.documentElement.clientHeight || 9999;
const viewportWidth = () => window.innerWidth || document.documentElement.clientWidth || 1800;
const norm = (t) => String(t == null ? '' : t).replace(/\s+/g, ' ').trim();
// innerText leaves out what is not rendered; elements without it (SVG) give their text content.
const textOf = (el) => norm(el ? (typeof el.innerText === 'string' ? el.innerText : el.textContent) : '');
const visible = (el) => {
  if (!el || !el.getBoundingClientRect) return false;
  const s = getComputedStyle(el);
  if (s.display === 'none' || s.visibility === 'hidden' || s.opacity === '0') return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0;
};
const onScreen = (el) => visible(el) && el.getBoundingClientRect().top < viewportHeight();
const fire = (el, type, x, y) => {
  const init = { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: 1 };
  if (type.startsWith('pointer')) {
    if (typeof PointerEvent !== 'function') return;
    el.dispatchEvent(new PointerEvent(type, Object.assign({ pointerId: 1, pointerType: 'mouse', isPrimary: true }, init)));
  } else {
    el.dispatchEvent(new MouseEvent(type, init));
  }
};
const userClick = (el, variant) => {
  const r = el.getBoundingClientRect();
  let x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  if (variant === 'checkbox') x = r.left + Math.min(10, Math.max(1, r.width / 2));
  try { el.focus && el.focus(); } catch (e) {}
  const own = () => { if (typeof el.click === 'function') el.click(); };
  if (variant === 'full') {
    for (const t of ['pointerover', 'pointerenter', 'pointerdown', 'mouseover', 'mouseenter', 'mousedown']) fire(el, t, x, y);
    own();
    for (const t of ['pointerup', 'mouseup', 'click']) fire(el, t, x, y);
  } else if (variant === 'events') {
    for (const t of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click']) fire(el, t, x, y);
  } else {
    for (const t of ['pointerdown', 'mousedown']) fire(el, t, x, y);
    own();
    for (const t of ['pointerup', 'mouseup', 'click']) fire(el, t, x, y);
  }
  return true;
};
)JS";

// The "选择开具信息" drawer: root and ticket item within one document.
inline const std::string DRAWER = R"JS(
const DRAWER_TITLE = '选择开具信息';
const drawerTitle = () => Array.from(document.querySelectorAll('*')).find((el) => textOf(el) === DRAWER_TITLE && visible(el)) || null;
const drawerPresent = () => {
  if (Array.from(document.querySelectorAll('.t-drawer.t-drawer--open, .t-drawer')).some((el) => onScreen(el) && textOf(el).includes(DRAWER_TITLE))) return true;
  const vw = viewportWidth(), vh = viewportHeight();
  const mask = Array.from(document.querySelectorAll('.t-drawer__mask')).some((m) => {
    if (!onScreen(m)) return false;
    const r = m.getBoundingClientRect();
    return r.width >= vw * 0.8 && r.height >= vh * 0.8 && String(getComputedStyle(m).backgroundColor).includes('rgba(0, 0, 0');
  });
  if (mask && Array.from(document.querySelectorAll('.t-drawer__content-wrapper, .t-drawer')).some((el) => onScreen(el) && textOf(el).includes(DRAWER_TITLE))) return true;
  return Array.from(document.querySelectorAll('*')).some((el) => textOf(el) === DRAWER_TITLE && onScreen(el));
};
const drawerRoot = () => {
  const open = Array.from(document.querySelectorAll('.t-drawer.t-drawer--open, .t-drawer')).find((el) => visible(el) && textOf(el).includes(DRAWER_TITLE));
  if (open) return open;
  const title = drawerTitle();
  const around = title && title.closest('.t-drawer, .t-dialog, .t-dialog__wrap, .t-dialog__ctx, [role="dialog"], .el-dialog, .modal');
  return around || document;
};
const ticketItem = (root) => root.querySelector('.t-form-item__fppzDm') ||
  Array.from(root.querySelectorAll('.t-form__item')).find((el) => visible(el) && textOf(el).includes('选择票类')) || null;
)JS";

// bankDialogOk wants the dialog, its message and a visible tick-box label together, so another
// dialog with the same classes is not taken for this prompt. bankLabel accepts null, but
// bankTicked does not, so check bankDialogOk first. A tick counts from either the input's checked
// state or the label's class; the class list is split on blanks so that only the exact name
// t-is-checked matches, not a longer one containing it.
inline const std::string BANK_PROMPT = R"JS(
const bankDialog = () => document.querySelector('.stopPrompDialog.t-dialog__ctx--fixed .t-dialog');
const bankLabel = (d) => d ? d.querySelector('label.stopPromp.t-checkbox') : null;
const bankDialogOk = () => {
  const d = bankDialog();
  const label = bankLabel(d);
  return !!(d && visible(d) && textOf(d).includes('未查询到您的银行账户账号信息') && label && visible(label) && textOf(label).includes('本周不再提示'));
};
const bankTicked = (label) => {
  const input = label.querySelector('input[type="checkbox"]');
  return !!(input && input.checked) || String(label.className).split(/\s+/).includes('t-is-checked');
};
)JS";

}  // namespace vantora::tax_site::flows::scripts
