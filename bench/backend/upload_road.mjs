// The upload road of the app, timed: for each of N finished sessions, the current user,
// the membership re-check and the ingest call, one after the other as the app does.
//   node bench/backend/upload_road.mjs URL ANON_KEY EMAIL PASSWORD [N]
import { createClient } from '@supabase/supabase-js';

const [url, anonKey, email, password, n = '1000'] = process.argv.slice(2);
const client = createClient(url, anonKey, {
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: class {} },
});
const { data: signIn, error } = await client.auth.signInWithPassword({ email, password });
if (error) throw new Error(error.message);
const userId = signIn.user.id;
const { data: membership } = await client.from('firm_memberships').select('id').eq('user_id', userId).eq('status', 'active').maybeSingle();

const count = Number(n);
const run = Date.now().toString(36);
const base = Date.UTC(2031, 0, 1, 8);
const started = performance.now();
for (let i = 0; i < count; i += 1) {
  const { data: u } = await client.auth.getUser();
  if (u.user.id !== userId) throw new Error('user changed');
  const check = await client.from('firm_memberships').select('id').eq('user_id', userId).eq('status', 'active').maybeSingle();
  if (check.error || check.data.id !== membership.id) throw new Error('membership changed');
  const startsAt = new Date(base + i * 60000);
  const r = await client.rpc('ingest_document_signal_for_membership', {
    p_membership_id: membership.id,
    p_external_id: `bench-${run}-${i}`,
    p_title: `Documento ${i % 37}.docx - Word`,
    p_starts_at: startsAt.toISOString(),
    p_ends_at: new Date(startsAt.getTime() + 45000).toISOString(),
    p_work_date: startsAt.toISOString().slice(0, 10),
  });
  if (r.error) throw new Error(r.error.message);
}
const seconds = (performance.now() - started) / 1000;
console.log(`upload road: ${count} sessions in ${seconds.toFixed(2)} s (${(seconds * 1000 / count).toFixed(2)} ms per session)`);
const gen = performance.now();
const { data: created } = await client.rpc('generar_sugerencias');
console.log(`generar_sugerencias over them: ${created} suggestions in ${((performance.now() - gen) / 1000).toFixed(2)} s`);
