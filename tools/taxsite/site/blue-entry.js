// The blue invoice entry as the hall and the workbench show it: an application card, its detail
// with "立即开票", and the ticket kind dialog that leads to the issuing form.
(() => {
  const host = document.getElementById('blue-apps');
  host.innerHTML = `
  <div id="apps" class="hidden">
    <div class="app_card" id="blue-entry" style="display:inline-block;padding:16px;border:1px solid #ddd;cursor:pointer">
      <div class="app_name__bold">蓝字发票开具</div>
    </div>
    <div class="app_card" style="display:inline-block;padding:16px;border:1px solid #ddd"><div class="app_name__bold">红字发票开具</div></div>
  </div>
  <div id="detail" class="hidden">
    <p>蓝字发票开具：支持开具数电发票。</p>
    <span class="t-button t-button--primary" id="start">立即开票</span>
  </div>
  <div class="t-dialog__ctx hidden" id="kind-dialog">
    <div class="t-dialog">
      <div>选择票类</div>
      <div class="t-select__wrap"><input class="t-input__inner" placeholder="请选择" id="kind-input" readonly></div>
      <ul class="t-select__dropdown hidden" id="kind-options">
        <li class="t-select-option">增值税专用发票</li>
        <li class="t-select-option">普通发票</li>
      </ul>
      <div class="t-dialog__footer"><button class="t-button" id="kind-ok">确定</button></div>
    </div>
  </div>`;
  const $ = (id) => document.getElementById(id);
  // A slow page lists its applications only after a while.
  replica.later(() => $('apps').classList.remove('hidden'));
  $('blue-entry').addEventListener('click', () => $('detail').classList.remove('hidden'));
  // The hall's detail page may carry a search box of its own, with a "请输入" placeholder.
  if (replica.option('hall_input') === '1')
    $('detail').insertAdjacentHTML('beforeend', '<input class="t-input__inner" placeholder="请输入关键字搜索">');
  $('start').addEventListener('click', () => $('kind-dialog').classList.remove('hidden'));
  const input = $('kind-input');
  const options = Array.from(document.querySelectorAll('#kind-options li'));
  let active = -1;
  input.addEventListener('click', () => $('kind-options').classList.remove('hidden'));
  input.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown') active = Math.min(active + 1, options.length - 1);
    if (e.key === 'Enter' && active >= 0) {
      input.value = options[active].textContent;
      $('kind-options').classList.add('hidden');
    }
    options.forEach((o, i) => o.classList.toggle('t-is-selected', i === active));
  });
  options.forEach((o) => o.addEventListener('click', () => { input.value = o.textContent; $('kind-options').classList.add('hidden'); }));
  $('kind-ok').addEventListener('click', () => {
    if (!input.value) return;
    $('kind-dialog').classList.add('hidden');
    setTimeout(() => { location.href = '/blue-invoice-makeout/invoice-makeout'; }, Number(replica.option('nav_ms') || 0));
  });
})();
