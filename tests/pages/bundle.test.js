// The pages in a browser, served as the app serves them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, stopBundleServer } from './harness.js';

after(stopBundleServer);

test('both pages load every file of the bundle under the policy, with no errors', async () => {
  for (const name of ['index.html', 'widget.html']) {
    const opened = await openPage(name);
    try {
      const { page, origin } = opened;
      const policy = (await page.request.get(`${origin}/${name}`)).headers()['content-security-policy'];
      assert.match(policy, /^default-src 'self';style-src 'self' 'unsafe-inline';script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+;connect-src 'self' http:\/\/127\.0\.0\.1:4317 https:\/\/\*\.\S+ https:\/\/\*\.\S+$/);
      assert.equal(policy.match(/'sha256-/g).length, 5);
      const css = await page.request.get(`${origin}/ds/styles.css`);
      assert.equal(css.headers()['content-security-policy'], undefined);
      assert.deepEqual(opened.errors, []);
      const inline = await page.evaluate(async () => {
        const s = document.createElement('script');
        s.textContent = 'window.__inline = 1';
        document.head.append(s);
        await new Promise((r) => setTimeout(r, 50));
        return window.__inline;
      });
      assert.equal(inline, undefined);
    } finally {
      await opened.close();
    }
  }
});
