// Run on a database shaped like a hosted project (backend/tests/hosted/project_shape.sql):
// the migrations leave the project's own objects and their rights as they were.
import { describe, expect, test } from 'vitest';
import { accounts, signedInClient, sql, sqlJson } from './helpers.js';

describe.runIf(process.env.CORVANTIS_HOSTED_SHAPE === '1')('a hosted project with objects of its own', () => {
  test('every object the project had keeps its rights', () => {
    const changed = sqlJson(`select b.object, b.acl as before, a.acl as after
      from project_fixture.rights_before b left join project_fixture.rights a using (object)
      where a.acl is distinct from b.acl`);
    expect(changed).toEqual([]);
    expect(Number(sql('select count(*) from project_fixture.rights_before'))).toBeGreaterThan(8);
  });

  test("the starter template's profile and ours are both made at sign-up", async () => {
    const client = await signedInClient(accounts.memberA);
    const { data: { user } } = await client.auth.getUser();
    expect(sql(`select count(*) from public.profiles where id = '${user.id}'`)).toBe('1');
    expect(sql(`select display_name from public.member_profiles where id = '${user.id}'`)).toBe('Marela Quintosa');
  });
});
