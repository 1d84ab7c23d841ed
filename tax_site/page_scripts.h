/*
 * Holds the JavaScript that locates, inspects and acts on page elements, each constant being one
 * function expression as source text. FINDER takes its inputs as arguments: it first gathers
 * candidates by kind, in document order, and then lets mode pick the first, the displayed, the
 * following or all of them. The other scripts take none and work on the element bound to this.
 * They begin by testing isConnected and answer null, or undefined where null is a real result, for
 * an element that has left its document. Clearing a field uses a pair: FOCUS_AND_SELECT before the
 * key press, FORCE_EMPTY after it.
 */
#pragma once
// Scripts the layer runs in pages. They are sent with each call instead of being installed as
// page globals, so the site sees no trace of the automation and a navigation loses nothing.
namespace vantora::tax_site::page_scripts {

// (kind, value, name, root, mode, start, index) -> element, array or null.
// kind: "text" | "exact" | "css" | "xpath" | "attribute" | "tag".
// mode: "first" | "all" | "displayed" (first displayed) | "nth_after" | "all_after".
// root limits the search to its descendants; start makes it "after start in document order".
inline constexpr const char* FINDER = R"JS(function (kind, value, name, root, mode, start, index) {
  const SKIP = { SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, TEMPLATE: 1 };
  const norm = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const doc = (root && root.ownerDocument) || (start && start.ownerDocument) || document;
  const textOf = (el) => {
    if (!el.querySelector('script,style,noscript,template')) return norm(el.textContent);
    let out = '';
    const walker = doc.createTreeWalker(el, NodeFilter.SHOW_TEXT, {
      acceptNode: (n) => (n.parentElement && n.parentElement.closest('script,style,noscript,template')
        ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT)
    });
    for (let n = walker.nextNode(); n; n = walker.nextNode()) out += n.data;
    return norm(out);
  };
  const matches = [];
  if (kind === 'text' || kind === 'exact') {
    const needle = norm(value);
    const exact = kind === 'exact';
    // Descend only along elements whose text still holds the needle; an element is a match
    // when none of its children holds it any more (the innermost one).
    const visit = (el, text) => {
      const inner = [];
      for (const child of el.children) {
        if (SKIP[child.tagName]) continue;
        const t = textOf(child);
        if (t.includes(needle)) inner.push([child, t]);
      }
      if (inner.length === 0) {
        if (!exact || text === needle) matches.push(el);
        return;
      }
      for (const [child, t] of inner) visit(child, t);
    };
    if (root) {
      for (const child of root.children) {
        if (SKIP[child.tagName]) continue;
        const t = textOf(child);
        if (t.includes(needle)) visit(child, t);
      }
    } else {
      const base = doc.body || doc.documentElement;
      if (base) { const t = textOf(base); if (t.includes(needle)) visit(base, t); }
    }
  } else if (kind === 'css') {
    matches.push(...(root || doc).querySelectorAll(value));
  } else if (kind === 'xpath') {
    const found = doc.evaluate(value, root || doc, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    for (let i = 0; i < found.snapshotLength; i++) {
      const node = found.snapshotItem(i);
      if (node.nodeType === Node.ELEMENT_NODE) matches.push(node);
    }
  } else if (kind === 'attribute') {
    for (const el of (root || doc).querySelectorAll('[' + CSS.escape(name) + ']')) {
      if (el.getAttribute(name) === value) matches.push(el);
    }
  } else if (kind === 'tag') {
    matches.push(...(root || doc).getElementsByTagName(value === '' ? '*' : value));
  } else {
    throw new Error('unknown locator kind ' + kind);
  }
  const displayed = (el) => {
    if (!el.isConnected) return false;
    if (el.checkVisibility && !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  if (mode === 'first') return matches[0] || null;
  if (mode === 'all') return matches;
  if (mode === 'displayed') return matches.find(displayed) || null;
  const following = matches.filter((el) => el !== start && (start.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING));
  if (mode === 'nth_after') return following[(index || 1) - 1] || null;
  return following;
})JS";

// Has three answers: null for a detached element, false for a hidden one, true for a displayed
// one, so null must not be read as merely hidden. The displayed test inside FINDER folds the first
// two into false. checkVisibility also takes ancestors into account; the computed style backs it
// up where the browser lacks that method. The final size test rejects a box of 0 by 20 pixels,
// while an element scrolled out of the viewport still counts as displayed.
inline constexpr const char* IS_DISPLAYED = R"JS(function () {
  if (!this.isConnected) return null;
  if (this.checkVisibility && !this.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
  const s = getComputedStyle(this);
  if (s.display === 'none' || s.visibility === 'hidden' || s.opacity === '0') return false;
  const r = this.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
})JS";

// Scrolls only when the element is not already wholly inside the viewport.
inline constexpr const char* SCROLL_IF_NEEDED = R"JS(function () {
  if (!this.isConnected) return null;
  const r = this.getBoundingClientRect();
  const w = window.innerWidth || document.documentElement.clientWidth;
  const h = window.innerHeight || document.documentElement.clientHeight;
  if (r.top < 0 || r.left < 0 || r.bottom > h || r.right > w) {
    this.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
  }
  return true;
})JS";

// Scrolls even if the element is already in view, unlike SCROLL_IF_NEEDED. It is centred
// vertically but moves sideways only as far as needed. The instant behaviour overrides smooth
// scrolling set by the page's styles, so a position measured afterwards is not taken
// mid-animation.
inline constexpr const char* SCROLL_INTO_VIEW = R"JS(function () {
  if (!this.isConnected) return null;
  this.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
  return true;
})JS";

// Puts the caret behind the existing text so that typing appends: for "abc" n is 3 and the empty
// range (3, 3) lies after the c. Input types such as number throw on setSelectionRange; the catch
// keeps the focus already gained, and the result is still true.
inline constexpr const char* FOCUS_AT_END = R"JS(function () {
  if (!this.isConnected) return null;
  this.focus();
  try {
    const n = String(this.value == null ? '' : this.value).length;
    if (typeof this.setSelectionRange === 'function') this.setSelectionRange(n, n);
  } catch (e) { /* inputs without a caret */ }
  return true;
})JS";

// Selects the whole content so that the next key press replaces or deletes it at once. An element
// without a select method only gets the focus, so true does not prove that anything is selected.
inline constexpr const char* FOCUS_AND_SELECT = R"JS(function () {
  if (!this.isConnected) return null;
  this.focus();
  try { if (typeof this.select === 'function') this.select(); } catch (e) { /* no selection */ }
  return true;
})JS";

// After the key press: frameworks that swallowed it still get an empty value and the events.
inline constexpr const char* FORCE_EMPTY = R"JS(function () {
  if (!this.isConnected) return null;
  if (this.value == null || this.value === '') return true;
  const proto = this instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
    : this instanceof HTMLInputElement ? HTMLInputElement.prototype : null;
  if (!proto) return true;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(this, '');
  this.dispatchEvent(new Event('input', { bubbles: true }));
  this.dispatchEvent(new Event('change', { bubbles: true }));
  return true;
})JS";

// Runs the page's click handlers before it returns, without mouse coordinates, so an element that
// is covered or off screen is reached too. A disabled form control ignores click(), yet the result
// is still true.
inline constexpr const char* SCRIPT_CLICK = R"JS(function () {
  if (!this.isConnected) return null;
  this.click();
  return true;
})JS";

// Reads the live property, which follows what was typed, not the value attribute from the markup.
// Elements without a value give an empty string, which keeps them apart from the null of a
// detached one.
inline constexpr const char* VALUE = R"JS(function () {
  if (!this.isConnected) return null;
  return this.value == null ? '' : String(this.value);
})JS";

// innerText follows the rendering, leaving out hidden text and keeping line breaks; elements
// without it, such as SVG ones, fall back to textContent. Whitespace is not collapsed here as it
// is in FINDER, so a text that an exact search matched can differ from this result.
inline constexpr const char* TEXT = R"JS(function () {
  if (!this.isConnected) return null;
  return String(this.innerText == null ? this.textContent : this.innerText);
})JS";

// Null means there is no later sibling element, undefined that this element is detached. The two
// must be told apart before the result becomes JSON, which has no undefined. Text nodes in between
// are skipped.
inline constexpr const char* NEXT_SIBLING =
    R"JS(function () { return this.isConnected ? this.nextElementSibling : undefined; })JS";
// Follows the same null and undefined rule: the html element yields null because its parent is the
// document, which is not an element.
inline constexpr const char* PARENT =
    R"JS(function () { return this.isConnected ? this.parentElement : undefined; })JS";

}  // namespace vantora::tax_site::page_scripts
